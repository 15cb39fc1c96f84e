// The page's own names around the search commands' records: the search mode and a query tree node.
export type SearchMode = 'plain' | 'advanced';

/** A query tree as the native side reads it: a node named by its `op`, with that node's fields. */
export type QueryTreeNode = { op: string } & Record<string, unknown>;
