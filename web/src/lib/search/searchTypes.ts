// The records of the search commands as the page reads them.

export type SearchMode = 'plain' | 'advanced';

export interface SearchHitCell {
  dataset_id: string;
  row_id: string;
  column: string;
  column_name: string;
  column_index: number;
  row_index: number;
}

export interface SearchHit {
  item_kind: string;
  item_id: string;
  notebook_id: string | null;
  page_id: string | null;
  snippet: string | null;
  score: number | null;
  matched_field: string | null;
  provenance: string | null;
  cell: SearchHitCell | null;
}

export interface SearchDiagnostic {
  start: number;
  end: number;
  message: string;
}

export interface SearchTagOption {
  name: string;
  canonical: string | null;
}

export interface SearchScopeOption {
  id: string;
  name: string;
}

export interface SearchCapabilitiesDto {
  fields: { name: string; domain: string }[];
  kinds: string[];
  date_forms: string[];
  tags: SearchTagOption[];
  notebooks: SearchScopeOption[];
  sections: SearchScopeOption[];
  tags_truncated: boolean;
  notebooks_truncated: boolean;
  sections_truncated: boolean;
  supports_glob: boolean;
  glob_metachars: string[];
}

/** A query tree as the native side reads it: a node named by its `op`, with that node's fields. */
export type QueryTreeNode = { op: string } & Record<string, unknown>;

export interface ParseSearchQueryReply {
  query: QueryTreeNode | null;
  diagnostics: SearchDiagnostic[];
}

export interface SearchQueryReply {
  hits: SearchHit[];
  returned: number;
}
