// The backup and restore panels' parts built afresh and reached through one handle, for the tests
// that drive a sequence across them (start, choose, back up, unlock, encrypt, restore). Each name
// goes to the one part that has it; the parts themselves stay apart and call only downwards.
import { joinedParts } from './joinedParts';
import { BackupEncryption } from '../../src/lib/backup/backupEncryption.svelte';
import { BackupListings } from '../../src/lib/backup/backupListings.svelte';
import { BackupRuns } from '../../src/lib/backup/backupRuns.svelte';
import { DestinationAccess } from '../../src/lib/backup/destinationAccess.svelte';
import { RestorePanelStore as RestorePanel } from '../../src/lib/backup/restorePanel.svelte';
import { SavedDestinations } from '../../src/lib/backup/savedDestinations.svelte';
import type { PickerDialogs } from '../../src/lib/picker/picker.svelte';
import type { AppSettingsStore } from '../../src/lib/settings/appSettings.svelte';
import type { NotebookOpening } from '../../src/lib/tree/notebookOpening.svelte';

export type BackupPanelStore = DestinationAccess & BackupListings & BackupEncryption & SavedDestinations & BackupRuns;

/** A fresh set of the parts over the given settings and dialogs, wired as the page wires its own. */
export const BackupPanelStore = function (settings: AppSettingsStore, dialogs: PickerDialogs) {
  const access = new DestinationAccess();
  const listings = new BackupListings(access, settings);
  const encryption = new BackupEncryption(access, listings);
  const parts: object[] = [
    access,
    listings,
    encryption,
    new SavedDestinations(access, listings),
    new BackupRuns(access, listings, encryption, settings, dialogs),
  ];
  return joinedParts<BackupPanelStore>(parts);
} as unknown as new (settings: AppSettingsStore, dialogs: PickerDialogs) => BackupPanelStore;

export type RestorePanelParts = DestinationAccess & RestorePanel;

/** A fresh restore panel over its own destination access, reached through one handle. */
export const RestorePanelStore = function (
  settings: AppSettingsStore,
  opening: Pick<NotebookOpening, 'openExistingNotebook'>,
  dialogs: PickerDialogs,
) {
  const access = new DestinationAccess();
  return joinedParts<RestorePanelParts>([access, new RestorePanel(access, settings, opening, dialogs)]);
} as unknown as new (
  settings: AppSettingsStore,
  opening: Pick<NotebookOpening, 'openExistingNotebook'>,
  dialogs: PickerDialogs,
) => RestorePanelParts;
