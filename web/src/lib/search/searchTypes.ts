// The records of the search commands as the page reads them.
export type {
  ParseSearchQueryReply,
  SearchCapabilitiesDto,
  SearchDiagnostic,
  SearchHit,
  SearchHitCell,
  SearchQueryReply,
  SearchScopeOption,
  SearchTagOption,
} from '../ipc/commands.gen';

export type SearchMode = 'plain' | 'advanced';

/** A query tree as the native side reads it: a node named by its `op`, with that node's fields. */
export type QueryTreeNode = { op: string } & Record<string, unknown>;
