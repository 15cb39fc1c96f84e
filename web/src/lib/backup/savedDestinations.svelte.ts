// The saved destinations as the backup panel adds and removes them: an object store (its secret never
// stays in the form), a host paired by short or long code, the connection test, and the removal
// after its disclosure. Its answers: the two forms, each destination's last test and the disclosure
// waiting for confirmation; the list itself is the destination access's.
import type { ConnectionTestDto, RegisteredDestinationDto, RemovalDisclosureDto } from '../ipc/commands.gen';
import { invokeCommand } from '../ipc/invoke';
import { emptyPairForm, emptyStoreForm, type ObjectStoreForm, type PairForm } from './backupForms';
import { backupListings, type BackupListings } from './backupListings.svelte';
import { backupAccess, type DestinationAccess } from './destinationAccess.svelte';

export class SavedDestinations {
  tested = $state.raw<Record<string, ConnectionTestDto>>({});
  disclosure = $state.raw<RemovalDisclosureDto | null>(null);

  storeForm = $state<ObjectStoreForm>(emptyStoreForm());
  pairForm = $state<PairForm>(emptyPairForm());
  readonly #access: DestinationAccess;
  readonly #listings: BackupListings;

  constructor(access: DestinationAccess, listings: BackupListings) {
    this.#access = access;
    this.#listings = listings;
    access.onClearSecrets(() => {
      this.storeForm = { ...this.storeForm, secret_access_key: '' };
      this.pairForm = { ...this.pairForm, short_code: '', long_code: '' };
    });
  }

  async saveObjectStore(): Promise<boolean> {
    const form = this.storeForm;
    let saved: RegisteredDestinationDto | null = null;
    const ok = await this.#access.run('save', async () => {
      saved = await invokeCommand('save_object_store_destination', {
        req: {
          entry_id: null,
          ...form,
          secret_access_key: form.secret_access_key === '' ? null : form.secret_access_key,
        },
      });
    });
    // The secret never stays in the form.
    this.storeForm = { ...this.storeForm, secret_access_key: '' };
    await this.#access.refreshSaved();
    if (ok && saved !== null) {
      this.storeForm = emptyStoreForm();
      this.#access.succeed(`Saved “${(saved as RegisteredDestinationDto).nickname}”.`);
    }
    return ok;
  }

  async pair(by: 'short' | 'long'): Promise<boolean> {
    const form = this.pairForm;
    let saved: RegisteredDestinationDto | null = null;
    const ok = await this.#access.run('pair', async () => {
      saved =
        by === 'short'
          ? await invokeCommand('pair_with_short_code', {
              req: { nickname: form.nickname, short_code: form.short_code, address: form.address },
            })
          : await invokeCommand('save_host_destination', {
              req: { entry_id: null, nickname: form.nickname, pairing_code: form.long_code },
            });
    });
    this.pairForm = { ...this.pairForm, short_code: '', long_code: '' };
    await this.#access.refreshSaved();
    if (ok && saved !== null) {
      this.pairForm = emptyPairForm();
      this.#access.succeed(`Paired and saved “${(saved as RegisteredDestinationDto).nickname}”.`);
    }
    return ok;
  }

  async test(entryId: string): Promise<void> {
    const ok = await this.#access.run('test', async () => {
      const result = await invokeCommand('test_registered_connection', { entryId });
      this.tested = { ...this.tested, [entryId]: result };
    });
    if (ok) this.#access.succeed(this.tested[entryId]!.message);
  }

  async askRemoval(entryId: string): Promise<void> {
    this.disclosure = null;
    await this.#access.run('disclose', async () => {
      this.disclosure = await invokeCommand('object_store_removal_disclosure', { entryId });
    });
  }

  /** After the disclosure was shown and confirmed; the list is read again whatever the answer. */
  async confirmRemoval(): Promise<void> {
    const disclosure = this.disclosure;
    if (disclosure === null) return;
    const ok = await this.#access.run('remove', async () => {
      await invokeCommand('remove_object_store_destination', { entryId: disclosure.entry_id });
    });
    this.disclosure = null;
    if (ok) {
      this.#access.succeed(`Removed “${disclosure.nickname}” from this computer.`);
      const current = this.#access.destination;
      if (current?.kind === 'registered' && current.entry_id === disclosure.entry_id) {
        this.#access.destination = null;
        this.#listings.generations = null;
        this.#listings.encryption = null;
      }
    }
    await this.#access.refreshSaved();
  }
}

export const savedDestinations = new SavedDestinations(backupAccess, backupListings);
