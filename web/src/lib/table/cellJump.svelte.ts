// The page's one pending request to bring a table cell into view: written when a search hit in a
// table is opened, taken by the table view that shows that dataset.

export interface CellJump {
  datasetId: string;
  rowId: string;
  column: string;
  nonce: number;
}

export class CellJumpRequest {
  request = $state.raw<CellJump | null>(null);
  #counter = 0;

  /** Stores the jump with the next nonce (replacing one not yet taken) and answers the nonce. */
  requestCellJump(jump: Omit<CellJump, 'nonce'>): number {
    this.#counter += 1;
    this.request = { ...jump, nonce: this.#counter };
    return this.#counter;
  }

  takeCellJump(): CellJump | null {
    const taken = this.request;
    this.request = null;
    return taken;
  }
}

export const cellJumpRequest = new CellJumpRequest();
