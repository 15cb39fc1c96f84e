// The notebook's tag list with each tag's count: one copy that the inspector's suggestions and the
// tag browser both read, so that a rename, merge or delete made in one shows in the other.
import { errorText, invokeCommand } from '../ipc/invoke';
import type { TagWithCountDto } from '../ipc/commands.gen';

export class TagListStore {
  tags = $state.raw<TagWithCountDto[]>([]);

  #gen = 0;

  /**
   * Asks for the list again. Answers null when the list was taken, the failure's text when the
   * load failed, and undefined when a later load overtook this one (its answer is dropped).
   */
  async load(): Promise<string | null | undefined> {
    const gen = ++this.#gen;
    try {
      const tags = await invokeCommand('list_all_tags', { req: {} });
      if (gen !== this.#gen) return undefined;
      this.tags = tags;
      return null;
    } catch (error) {
      return gen === this.#gen ? errorText(error) : undefined;
    }
  }
}

export const tagList = new TagListStore();
