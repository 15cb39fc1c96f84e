// The page's one store of search state: the reading, the text, the last hits and diagnostics and
// the open notebook's query capabilities. A search is a parse followed by a query, debounced, and
// every answer that a newer search, a clear or a notebook change has overtaken is dropped.
import { errorText, invokeCommand } from '../ipc/invoke';
import type {
  ParseSearchQueryReply,
  SearchCapabilitiesDto,
  SearchDiagnostic,
  SearchHit,
  SearchQueryReply,
} from '../ipc/commands.gen';
import type { SearchMode } from './searchTypes';

export const SEARCH_PAGE_SIZE = 200;
export const SEARCH_DEBOUNCE_MS = 200;

export class SearchStore {
  mode = $state<SearchMode>('plain');
  text = $state('');
  hits = $state.raw<SearchHit[]>([]);
  diagnostics = $state.raw<SearchDiagnostic[]>([]);
  busy = $state(false);
  capped = $state(false);
  hasRun = $state(false);
  lastQueryNull = $state(false);
  lastError = $state<string | null>(null);
  capabilities = $state.raw<SearchCapabilitiesDto | null>(null);
  capsBusy = $state(false);
  capsError = $state<string | null>(null);
  notebookEpoch = $state(0);

  #searchGen = 0;
  #capsGen = 0;
  #timer: ReturnType<typeof setTimeout> | undefined;

  seedMode(value: unknown): void {
    this.mode = value === 'advanced' ? 'advanced' : 'plain';
  }

  setMode(mode: SearchMode): void {
    this.mode = mode;
  }

  setText(text: string): void {
    this.text = text;
  }

  scheduleRun(): void {
    this.#cancelTimer();
    this.#timer = setTimeout(() => {
      this.#timer = undefined;
      void this.run();
    }, SEARCH_DEBOUNCE_MS);
  }

  async run(): Promise<void> {
    this.#cancelTimer();
    const gen = ++this.#searchGen;
    const current = () => gen === this.#searchGen;
    const text = this.text.trim();
    if (text === '') {
      this.#reset();
      return;
    }
    this.busy = true;
    try {
      const parsed = await invokeCommand('parse_search_query', { req: { text, mode: this.mode } });
      if (!current()) return;
      this.diagnostics = parsed.diagnostics ?? [];
      if (parsed.query === null || parsed.query === undefined) {
        this.#finish([], false, true);
        return;
      }
      const reply = await invokeCommand('search_query', {
        req: { query: parsed.query, limit: SEARCH_PAGE_SIZE, offset: 0 },
      });
      if (!current()) return;
      this.#finish(reply.hits ?? [], reply.returned >= SEARCH_PAGE_SIZE, false);
    } catch (error) {
      if (!current()) return;
      this.#finish([], false, false);
      this.lastError = 'search: ' + errorText(error);
    } finally {
      if (current()) this.busy = false;
    }
  }

  clear(): void {
    this.#cancelTimer();
    this.#searchGen++;
    this.text = '';
    this.#reset();
  }

  async loadCapabilities(): Promise<void> {
    const gen = ++this.#capsGen;
    this.capsBusy = true;
    this.capsError = null;
    try {
      const caps = await invokeCommand('search_capabilities', { req: {} });
      if (gen !== this.#capsGen) return;
      this.capabilities = caps;
      this.capsError = null;
    } catch (error) {
      if (gen === this.#capsGen) this.capsError = 'search_capabilities: ' + errorText(error);
    } finally {
      if (gen === this.#capsGen) this.capsBusy = false;
    }
  }

  invalidateCapabilities(): void {
    this.#capsGen++;
    this.capabilities = null;
    this.capsError = null;
    this.capsBusy = false;
    this.notebookEpoch++;
  }

  #finish(hits: SearchHit[], capped: boolean, queryNull: boolean): void {
    this.hits = hits;
    this.capped = capped;
    this.hasRun = true;
    this.lastQueryNull = queryNull;
    this.lastError = null;
  }

  #reset(): void {
    this.hits = [];
    this.diagnostics = [];
    this.capped = false;
    this.hasRun = false;
    this.lastQueryNull = false;
    this.busy = false;
    this.lastError = null;
  }

  #cancelTimer(): void {
    clearTimeout(this.#timer);
    this.#timer = undefined;
  }
}

export const search = new SearchStore();
