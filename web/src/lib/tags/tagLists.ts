// The page's name fold for tags and the list rules built on it: suggestions for the tag input, the filtered tag list, and the merge outcome.
import type { MergeTagsReply, TagWithCountDto } from '../ipc/commands.gen';

/** Most suggestions the tag input offers. */
export const SUGGESTION_LIMIT = 8;

/**
 * The fold the native side stores in `name_folded`: canonical composition, full lower case,
 * canonical decomposition, every mark removed, canonical composition again. Typed text folded
 * this way meets the stored folds also for Hangul syllables and compatibility characters, which
 * keep their own form through canonical normalisation.
 */
export function foldName(text: string): string {
  return text.normalize('NFC').toLowerCase().normalize('NFD').replace(/\p{M}/gu, '').normalize('NFC');
}

const collator = new Intl.Collator();

/** Most used first; equal counts in the locale's order of the folded names. */
function byUseThenName(a: TagWithCountDto, b: TagWithCountDto): number {
  return b.application_count - a.application_count || collator.compare(a.tag.name_folded, b.tag.name_folded);
}

/** The tags whose folded name starts with the folded query, not yet applied, most used first, at most 8. */
export function suggestTags(
  tags: readonly TagWithCountDto[],
  query: string,
  appliedIds: ReadonlySet<string>,
): TagWithCountDto[] {
  const folded = foldName(query.trim());
  if (folded === '') return [];
  return tags
    .filter((t) => !appliedIds.has(t.tag.id) && t.tag.name_folded.startsWith(folded))
    .sort(byUseThenName)
    .slice(0, SUGGESTION_LIMIT);
}

/** Every tag whose folded name starts with the folded filter (all of them for an empty one), most used first. */
export function filterTags(tags: readonly TagWithCountDto[], filter: string): TagWithCountDto[] {
  const folded = foldName(filter.trim());
  return tags.filter((t) => folded === '' || t.tag.name_folded.startsWith(folded)).sort(byUseThenName);
}

/** "3 applications repointed (2 duplicates dropped)"; the alias counts are not shown. */
export function mergeOutcomeText(reply: MergeTagsReply): string {
  const n = Number(reply.applications_repointed);
  const m = Number(reply.duplicate_applications_dropped);
  let text = `${n} ${n === 1 ? 'application' : 'applications'} repointed`;
  if (m > 0) text += ` (${m} ${m === 1 ? 'duplicate' : 'duplicates'} dropped)`;
  return text;
}
