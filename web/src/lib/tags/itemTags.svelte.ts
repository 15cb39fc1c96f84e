// The inspected item's tags and metadata and the notebook's tag list for suggestions: the only
// caller of the tag commands that apply and remove tags and of `get_item_meta`.
import { errorText, invokeCommand } from '../ipc/invoke';
import { tagList, type TagListStore } from './tagList.svelte';
import type { ItemMetaDto, TagDto, TagWithCountDto } from '../ipc/commands.gen';

export interface InspectorTarget {
  kind: 'instance' | 'node';
  id: string;
}

export const sameTarget = (a: InspectorTarget | null, b: InspectorTarget | null): boolean =>
  a === b || (a !== null && b !== null && a.kind === b.kind && a.id === b.id);

const source = (target: InspectorTarget) => ({ source_kind: target.kind, source_id: target.id });

export class ItemTagsStore {
  target = $state.raw<InspectorTarget | null>(null);
  itemTags = $state.raw<TagDto[]>([]);
  itemMeta = $state.raw<ItemMetaDto[]>([]);
  busy = $state(false);
  lastError = $state<string | null>(null);
  readonly appliedIds = $derived(new Set(this.itemTags.map((t) => t.id)));

  constructor(private readonly list: TagListStore = tagList) {}

  /** The notebook's tags, shared with the other tag view. */
  get allTags(): TagWithCountDto[] {
    return this.list.tags;
  }

  #detailsGen = 0;

  setTarget(target: InspectorTarget | null): void {
    this.target = target === null ? null : { kind: target.kind, id: target.id };
    this.itemTags = [];
    this.itemMeta = [];
    this.lastError = null;
    this.#detailsGen++;
    if (this.target !== null) void this.#loadDetails(this.target);
  }

  async loadAllTags(): Promise<void> {
    const failure = await this.list.load();
    if (typeof failure === 'string') this.lastError = 'Load tag list failed: ' + failure;
  }

  async applyExisting(tagId: string): Promise<TagDto | null> {
    const target = this.target;
    if (target === null || this.busy) return null;
    this.busy = true;
    try {
      await invokeCommand('apply_tag', { req: { tag_id: tagId, ...source(target) } });
      this.lastError = null;
      await this.#refresh(target);
      return this.itemTags.find((t) => t.id === tagId) ?? null;
    } catch (error) {
      this.lastError = 'Apply tag failed: ' + errorText(error);
      return null;
    } finally {
      this.busy = false;
    }
  }

  async applyByName(text: string): Promise<TagDto | null> {
    const name = text.trim();
    const target = this.target;
    if (name === '' || target === null || this.busy) return null;
    this.busy = true;
    try {
      const tag = await invokeCommand('create_or_get_tag', { req: { name } });
      await invokeCommand('apply_tag', { req: { tag_id: tag.id, ...source(target) } });
      this.lastError = null;
      await this.#refresh(target);
      return tag;
    } catch (error) {
      this.lastError = 'Apply tag failed: ' + errorText(error);
      return null;
    } finally {
      this.busy = false;
    }
  }

  /** True once the command succeeded, whether or not the item carried the tag. */
  async remove(tagId: string): Promise<boolean> {
    const target = this.target;
    if (target === null || this.busy) return false;
    this.busy = true;
    try {
      await invokeCommand('remove_tag', { req: { tag_id: tagId, ...source(target) } });
      this.lastError = null;
      await this.#refresh(target);
      return true;
    } catch (error) {
      this.lastError = 'Remove tag failed: ' + errorText(error);
      return false;
    } finally {
      this.busy = false;
    }
  }

  async #loadDetails(target: InspectorTarget): Promise<void> {
    const gen = ++this.#detailsGen;
    try {
      const [tags, meta] = await Promise.all([
        invokeCommand('list_tags_for_item', { req: source(target) }),
        invokeCommand('get_item_meta', { req: source(target) }),
      ]);
      if (gen !== this.#detailsGen) return;
      this.itemTags = tags;
      this.itemMeta = meta;
      this.lastError = null;
    } catch (error) {
      if (gen === this.#detailsGen) this.lastError = 'Load item details failed: ' + errorText(error);
    }
  }

  /** After a change: reloads what the change touched, unless the inspector moved on meanwhile. */
  async #refresh(changed: InspectorTarget): Promise<void> {
    if (!sameTarget(this.target, changed)) return;
    await Promise.all([this.#loadDetails(changed), this.loadAllTags()]);
  }
}

export const itemTags = new ItemTagsStore();
