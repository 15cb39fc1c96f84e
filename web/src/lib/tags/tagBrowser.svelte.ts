// The tag browser's data: every tag of the notebook, the selected tag with its aliases, and the
// outcome of the last change; the only caller of the rename, alias, merge and delete commands.
import { errorText, invokeCommand } from '../ipc/invoke';
import { tagList, type TagListStore } from './tagList.svelte';
import { mergeOutcomeText } from './tagLists';
import type { MergeTagsReply, TagAliasDto, TagDto, TagWithCountDto } from '../ipc/commands.gen';

export class TagBrowserStore {
  selectedId = $state<string | null>(null);
  readonly selectedTag = $derived(this.allTags.find((t) => t.tag.id === this.selectedId) ?? null);
  aliases = $state.raw<TagAliasDto[]>([]);
  busy = $state(false);
  lastError = $state<string | null>(null);
  lastOutcome = $state<string | null>(null);

  constructor(private readonly list: TagListStore = tagList) {}

  /** The notebook's tags, shared with the other tag view. */
  get allTags(): TagWithCountDto[] {
    return this.list.tags;
  }

  #aliasGen = 0;

  async loadAllTags(): Promise<void> {
    const failure = await this.list.load();
    if (typeof failure === 'string') this.lastError = 'Load tag list failed: ' + failure;
  }

  select(id: string | null): void {
    this.selectedId = id;
    this.aliases = [];
    this.lastOutcome = null;
    this.lastError = null;
    this.#aliasGen++;
    if (id !== null) void this.#loadAliases(id);
  }

  async rename(text: string): Promise<boolean> {
    const name = text.trim();
    const tag = this.selectedTag?.tag;
    if (!tag || this.busy || name === '' || name === tag.name) return false;
    return this.#change('Rename tag failed: ', async () => {
      const renamed = await invokeCommand('rename_tag', { req: { tag_id: tag.id, new_name: name } });
      await this.loadAllTags();
      this.lastOutcome = `Renamed to “${renamed.name}”`;
      return true;
    });
  }

  async addAlias(text: string): Promise<boolean> {
    const alias = text.trim();
    const id = this.selectedId;
    if (id === null || alias === '' || this.busy) return false;
    return this.#change('Add alias failed: ', async () => {
      await invokeCommand('create_tag_alias', { req: { alias, tag_id: id } });
      await this.#loadAliases(id);
      this.lastOutcome = `Alias “${alias}” added`;
      return true;
    });
  }

  async removeAlias(alias: string): Promise<boolean> {
    const id = this.selectedId;
    if (id === null || this.busy) return false;
    return this.#change('Remove alias failed: ', async () => {
      const reply = await invokeCommand('delete_tag_alias', { req: { alias } });
      await this.#loadAliases(id);
      if (reply.removed) this.lastOutcome = `Alias “${alias}” removed`;
      else this.lastError = `No alias “${alias}” to remove`;
      return reply.removed === true;
    });
  }

  /** Merges the tag `loserId` into the selected one, which stays selected. */
  async merge(loserId: string): Promise<boolean> {
    const winner = this.selectedId;
    if (winner === null || this.busy || loserId === winner) return false;
    return this.#change('Merge tags failed: ', async () => {
      const reply = await invokeCommand('merge_tags', { req: { loser_id: loserId, winner_id: winner } });
      await this.loadAllTags();
      this.lastOutcome = mergeOutcomeText(reply);
      return true;
    });
  }

  async delete(): Promise<boolean> {
    const tag = this.selectedTag?.tag;
    if (!tag || this.busy) return false;
    const name = tag.name;
    return this.#change('Delete tag failed: ', async () => {
      await invokeCommand('delete_tag', { req: { tag_id: tag.id } });
      this.select(null);
      await this.loadAllTags();
      this.lastOutcome = `Tag “${name}” deleted`;
      return true;
    });
  }

  async #loadAliases(id: string): Promise<void> {
    const gen = ++this.#aliasGen;
    try {
      const aliases = await invokeCommand('list_tag_aliases', { req: { tag_id: id } });
      if (gen === this.#aliasGen) this.aliases = aliases;
    } catch (error) {
      if (gen === this.#aliasGen) this.lastError = 'Load aliases failed: ' + errorText(error);
    }
  }

  /** One change at a time: `busy` while it runs, its failure as `failed` and the error. */
  async #change(failed: string, run: () => Promise<boolean>): Promise<boolean> {
    this.busy = true;
    this.lastError = null;
    this.lastOutcome = null;
    try {
      return await run();
    } catch (error) {
      this.lastError = failed + errorText(error);
      return false;
    } finally {
      this.busy = false;
    }
  }
}

export const tagBrowser = new TagBrowserStore();
