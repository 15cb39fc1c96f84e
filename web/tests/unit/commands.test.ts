// What the page's command map sends, and what its types refuse. The map itself is printed from the
// native catalogue, and the native tests compare it with the catalogue row by row.
import { afterEach, expect, it, vi } from 'vitest';
import { invokeCommand } from '../../src/lib/ipc/invoke';
import { installFakeShell } from './fakeShell';

afterEach(() => vi.unstubAllGlobals());

it('sends the name and the argument object as given, and no object when the command takes none', async () => {
  const shell = installFakeShell({ is_notebook_open: () => true, get_node: () => null });
  expect(await invokeCommand('is_notebook_open')).toBe(true);
  expect(await invokeCommand('get_node', { req: { node_id: 'n1' } })).toBeNull();
  expect(shell.calls).toEqual([
    { name: 'is_notebook_open', args: undefined },
    { name: 'get_node', args: { req: { node_id: 'n1' } } },
  ]);
});

// Never called: the build checks these lines, and each must be refused by the types.
export async function refusedByTheMap(): Promise<void> {
  // @ts-expect-error a name the map does not have
  void invokeCommand('get_nodes', { req: { node_id: 'n1' } });
  // @ts-expect-error a field of the wrong type
  void invokeCommand('get_node', { req: { node_id: 1 } });
  // @ts-expect-error a command that takes arguments, sent without them
  void invokeCommand('get_node');
  // @ts-expect-error a command that takes none, sent with some
  void invokeCommand('is_notebook_open', { req: {} });
  // @ts-expect-error the reply is the map's, not the caller's choice
  const reply: string = await invokeCommand('is_notebook_open');
  void reply;
}
