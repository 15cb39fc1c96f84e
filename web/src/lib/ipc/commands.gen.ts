// Made from the native command catalogue when the program is built; edit the catalogue, not this.
export interface CommandArgs {
  add_column: { req: { instance_id: string; name: string; type_hint: string; position: number; }; };
  add_dataset: { req: { path: string; page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  add_ics: { req: { path: string; page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  add_photo: { req: { path: string; }; };
  apply_tag: { req: { tag_id: string; source_kind: string; source_id: string; }; };
  archive_instance: { req: { id: string; reason: string; note?: string | null; }; };
  archive_node: { req: { node_id: string; reason: string; note?: string | null; }; };
  back_up_now: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; }; };
  backup_encryption_state: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; }; };
  backup_staleness: { destinationPath?: string | null; };
  begin_backup_encryption: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; passphrase: string; }; };
  cancel_backup_encryption: Record<string, never>;
  check_backup_recovery_code: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; transcribed: string; }; };
  check_notebook_health: { req: { quick?: boolean; }; };
  clone_node: { req: { node_id: string; }; };
  confirm_backup_encryption: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; transcribed: string; }; passphrase: string; };
  convert_to_editable: { req: { source_instance_id: string; page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  copy_page_canvases: { req: { source_page_id: string; dest_page_id: string; }; };
  create_blank_form_target: { req: { page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  create_editable_table: { req: { page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  create_form_target: { req: { source_instance_id: string; page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  create_group: { req: { page_id: string; parent_group_id?: string | null; settings: string; }; };
  create_instance: { req: { page_id: string; kind: string; source_hash: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  create_or_get_tag: { req: { name: string; }; };
  create_rich_text_instance: { req: { page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; page_opening?: boolean; }; };
  create_sketch_instance: { req: { page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  create_tag_alias: { req: { alias: string; tag_id: string; }; };
  delete_backup_generation: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; generation_id: string; }; };
  delete_column: { req: { instance_id: string; col_key: string; }; };
  delete_group: { req: { id: string; }; };
  delete_instance: { req: { id: string; }; };
  delete_node: { req: { node_id: string; }; };
  delete_row: { req: { instance_id: string; row_id: string; }; };
  delete_tag: { req: { tag_id: string; }; };
  delete_tag_alias: { req: { alias: string; }; };
  erase_rollback_file: { req: { version: number; }; };
  forget_all_backup_keys: Record<string, never>;
  get_app_settings: Record<string, never>;
  get_blob_bytes: { req: { sha256: string; }; };
  get_bundle_settings: { req: { bundle_root: string; }; };
  get_calendar_event_detail: { req: { event_id: string; }; };
  get_children: { req: { parent_id?: string | null; }; };
  get_item_meta: { req: { source_kind: string; source_id: string; }; };
  get_node: { req: { node_id: string; }; };
  get_notebook_catalog: Record<string, never>;
  get_notebook_storage_root: Record<string, never>;
  get_rich_text_instance: { req: { instance_id: string; }; };
  get_sketch_instance: { req: { instance_id: string; }; };
  group_instances: { req: { group_id: string; instance_ids: Array<string>; }; };
  health_check: { req: { message: string; }; };
  insert_node: { req: { kind: "notebook" | "group" | "page"; parent_id?: string | null; name: string; position: { type: "append"; } | { type: "prepend"; } | { type: "after"; sibling_id: string; } | { type: "before"; sibling_id: string; }; }; };
  insert_row: { req: { instance_id: string; cells: string; }; };
  is_notebook_open: Record<string, never>;
  list_all_tags: { req: { }; };
  list_backup_generations: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; }; };
  list_calendar_events: { req: { instance_id: string; }; };
  list_dataset: { req: { instance_id: string; sort_col_key?: string | null; descending: boolean; }; };
  list_groups_by_page: { req: { page_id: string; }; };
  list_instances: { req: { page_id: string; }; };
  list_notebooks_in_root: { root: string; };
  list_registered_destinations: Record<string, never>;
  list_rollback_files: Record<string, never>;
  list_tag_aliases: { req: { tag_id: string; }; };
  list_tags_for_item: { req: { source_kind: string; source_id: string; }; };
  make_template: { req: { source_page_id: string; }; };
  merge_tags: { req: { loser_id: string; winner_id: string; }; };
  migrate_node: { req: { node_id: string; }; };
  move_node: { req: { node_id: string; new_parent_id?: string | null; position: { type: "append"; } | { type: "prepend"; } | { type: "after"; sibling_id: string; } | { type: "before"; sibling_id: string; }; }; };
  new_from_template: { req: { template_page_id: string; parent_id: string; }; };
  object_store_removal_disclosure: { entryId: string; };
  open_external_link: { href: string; };
  open_notebook: { req: { path: string; }; };
  open_or_create_notebook: { req: { path: string; }; };
  pair_with_short_code: { req: { nickname: string; address: string; short_code: string; }; };
  parse_search_query: { req: { text: string; mode: "advanced" | "plain"; }; };
  paste_dataset: { req: { text: string; page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  pick_dataset: { req: { page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  pick_ics: { req: { page_id: string; x: number; y: number; width: number; height: number; z_index: number; settings: string; }; };
  pick_photo: Record<string, never>;
  quit_gate_refused: Record<string, never>;
  read_form_answers_file: { req: { page_id: string; format: string; destination: { kind: "bundle"; } | { kind: "external"; folder: string; }; }; };
  rebuild_search_index: { req: { }; };
  reconcile_reclaim_mark: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; listing_asserted_complete: boolean; }; };
  record_shutdown: { req: { flush_ok: boolean; failed_stores: number; timed_out: boolean; }; };
  remove_item_meta: { req: { source_kind: string; source_id: string; key: string; }; };
  remove_object_store_destination: { entryId: string; };
  remove_tag: { req: { tag_id: string; source_kind: string; source_id: string; }; };
  rename_column: { req: { instance_id: string; col_key: string; new_name: string; }; };
  rename_node: { req: { node_id: string; new_name: string; }; };
  rename_tag: { req: { tag_id: string; new_name: string; }; };
  reorder_column: { req: { instance_id: string; col_key: string; new_position: number; }; };
  repair_notebook: { req: { plan: { recompute_refcounts: boolean; remove_orphan_files: boolean; vacuum: boolean; rebuild_search_index: boolean; }; }; };
  resolve_canvas: { req: { canvas_id: string; }; };
  resolve_new_notebook_path: { root: string; name: string; };
  restore_backup_generation: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; generation_id: string; into_parent_dir: string; folder_name: string; }; };
  retrieve_instance: { req: { id: string; }; };
  retrieve_node: { req: { node_id: string; }; };
  rotate_backup_passphrase: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; current_passphrase: string; new_passphrase: string; }; };
  rotate_backup_passphrase_with_code: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; transcribed: string; new_passphrase: string; }; };
  save_host_destination: { req: { entry_id?: string | null; nickname: string; pairing_code?: string | null; }; };
  save_object_store_destination: { req: { entry_id?: string | null; nickname: string; bucket: string; region: string; host: string; addressing: "virtual-hosted" | "path"; access_key_id: string; secret_access_key?: string | null; }; };
  search_capabilities: { req: { }; };
  search_query: { req: { query: { op: string } & Record<string, unknown>; limit: number; offset: number; }; };
  set_app_settings: { req: { settings: { theme: string; recent_bundle_paths: Array<string>; external_reference_downloads?: boolean; backup_destination_path?: string | null; backup_destination_id?: string | null; backup_history?: Array<{ notebook_id: string; destination_id: string; last_success_at: number; }>; palette?: string; font_sans?: string; font_serif?: string; font_mono?: string; ui_scale?: number; corner_style?: string; search_mode_default?: string; show_oncanvas_controls?: boolean; hide_canvas_frames?: boolean; show_true_stored_values?: boolean; rich_text_native_scrollbar?: boolean; check_notebook_on_open?: boolean; canvas_padding_px?: number; auto_layout_fits_contents?: boolean; protect_group_sizes?: boolean; canvas_selection_frame?: string; notice_duration?: string; notebook_pane_width_px?: number; }; }; };
  set_bundle_settings: { req: { bundle_root: string; settings: { h1_default_enabled: boolean; page_layout_mode: "reflow" | "fixed_width"; hide_original_on_convert?: boolean; column_clear_clears_matching_cells?: boolean; hide_canvas_frames?: boolean; link_highlight_mode?: "persistent" | "hover"; }; }; };
  set_item_meta: { req: { source_kind: string; source_id: string; key: string; value: { type: "text"; value: string; } | { type: "number"; value: number; } | { type: "datetime"; epoch_secs: number; iso8601: string; } | { type: "geo"; lat: number; lon: number; } | { type: "bool"; value: boolean; }; }; };
  set_node_settings: { req: { node_id: string; settings?: string | null; }; };
  set_rich_text_instance_doc: { req: { instance_id: string; data: string; }; };
  set_sketch_instance_doc: { req: { instance_id: string; data: string; }; };
  set_template_flag: { req: { node_id: string; is_template: boolean; }; };
  test_registered_connection: { entryId: string; };
  ungroup_instances: { req: { instance_ids: Array<string>; }; };
  unlock_backup_destination: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; passphrase: string; }; };
  unlock_backup_with_code: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; transcribed: string; }; };
  update_cell: { req: { instance_id: string; row_id: string; col_key: string; value_json: string; }; };
  update_instance: { req: { id: string; x: number; y: number; width: number; height: number; z_index: number; z_minor?: number | null; settings: string; }; };
  verify_backup: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; }; };
  verify_backup_generation: { req: { destination: { kind: "path"; path: string; } | { kind: "registered"; entry_id: string; }; generation_id: string; }; };
  write_form_answers_file: { req: { page_id: string; format: string; text: string; destination: { kind: "bundle"; } | { kind: "external"; folder: string; }; }; };
}

export type CommandName = keyof CommandArgs;

export interface AttachmentMeta { filename: string | null; fmttype: string | null; uri: string | null; }
export interface BackupRunDto { run_id: string; destination_id: string; notebook_id: string; objects_written: number; objects_skipped: number; bytes_written: number; reclaimed: number; encrypted: boolean; reclaim_refused_stale_listing: boolean; objects_replaced?: number; }
export interface BackupStalenessDto { state: "no_destination" | "never_backed_up" | "up_to_date" | "stale" | "clock_unusable" | "locked"; last_backup_at: number | null; oldest_unbacked_change_days: number | null; from_cache: boolean; signal: boolean; threshold_days: number; }
export interface BlobBytesReply { bytes: Array<number>; mime: string; }
export interface CalendarAttendee { value: string; cn: string | null; role: string | null; partstat: string | null; rsvp: boolean; }
export interface CalendarEventDetailDto { id: string; instance_id: string; uid: string | null; summary: string; location: string; description: string; start_utc: number; end_utc: number; all_day: boolean; tzid: string | null; created_at: number; updated_at: number; source_ordinal: number | null; url: string | null; organizer_value: string | null; organizer_cn: string | null; status: string | null; categories: Array<string>; rrule_text: string | null; attachments: Array<AttachmentMeta>; attendees: Array<CalendarAttendee>; dtstamp_utc: number | null; last_modified_utc: number | null; sequence: number | null; }
export interface CalendarEventDto { id: string; instance_id: string; uid: string | null; summary: string; location: string; description: string; start_utc: number; end_utc: number; all_day: boolean; tzid: string | null; created_at: number; updated_at: number; }
export interface ConnectionTestDto { reachable: boolean; host: string; problem: { kind: "host"; problem: string; } | { kind: "object_store"; problem: string; } | null; message: string; }
export interface DatasetColumn { col_key: string; name: string; type_hint: string; position: number; }
export interface DatasetDto { dataset: DatasetRecord; columns: Array<DatasetColumn>; rows: Array<DatasetRow>; }
export interface DatasetImportReply { instance: InstanceDto; row_count: number; column_count: number; rows_truncated: number; columns_truncated: number; cells_truncated: number; }
export interface DatasetRecord { id: string; instance_id: string; shape: string; source_kind: string; row_count: number; schema_version: number; created_at: number; updated_at: number; }
export interface DatasetRow { id: string; seq: number; cells: string; }
export interface DeleteGenerationReply { objects_removed: number; bytes_reclaimed: number; objects_unmeasured: number; reclaim_refused_stale_listing: boolean; reclaim_left?: string; }
export interface DestinationCost { incurs_vendor_charges: boolean; leaves_local_network: boolean; reach: "same_machine" | "link_local" | "private_network" | "carrier_grade_nat" | "public_internet" | null; local_address: string | null; same_segment: boolean | null; summary: string; caution: string | null; }
export interface EncryptionStateDto { encrypted: boolean; can_enable: boolean; blocked_reason: "already_encrypted" | "holds_generations" | null; }
export interface FieldCapability { name: string; domain: string; }
export interface ForgetKeysReport { cleared: number; failed: number; credentials_cleared: number; credentials_failed: number; set_intact: boolean; unqualified: boolean; }
export interface GenerationListReply { generations: Array<GenerationRowDto>; other_notebooks: OtherNotebooksSummary; scoped_to_open_notebook: boolean; space: SpaceEstimate | null; unreadable: Array<UnreadableGeneration>; encrypted: boolean; odd_objects?: Array<string>; withdrawn_generations?: Array<string>; }
export interface GenerationRowDto { id: string; notebook_id: string; notebook_title: string | null; created_at: number; apparent_size: number; reclaimable_size: number; is_legacy: boolean; }
export interface GroupDto { id: string; page_id: string; parent_group_id: string | null; settings: string; schema_version: number; created_at: number; updated_at: number; }
export interface HealthFinding { check: string; severity: "warning" | "critical"; detail: string; repairable: boolean; }
export interface HealthReport { findings: Array<HealthFinding>; has_critical: boolean; }
export interface IcsImportReply { instance: InstanceDto; event_count: number; skipped_count: number; }
export interface InstanceDto { id: string; page_id: string; kind: "picture" | "calendar" | "database" | "spreadsheet" | "rich_text" | "sketch"; source_hash: string; x: number; y: number; width: number; height: number; z_index: number; z_minor: number; settings: string; schema_version: number; created_at: number; updated_at: number; group_id: string | null; lifecycle: string; lifecycle_reason: string | null; lifecycle_note: string | null; lifecycle_at: number | null; }
export interface ItemMetaDto { key: string; value_text: string | null; value_num: number | null; value_num2: number | null; source: string; }
export interface MergeTagsReply { applications_repointed: number; duplicate_applications_dropped: number; aliases_repointed: number; redundant_aliases_dropped: number; }
export type MoveNodeReply = { status: "moved"; node: NodeRecord; } | { status: "rejected"; rejection: MoveRejection; };
export type MoveRejection = { rejection: "would_create_cycle"; source: string; target: string; } | { rejection: "parent_kind_violation"; kind: string; parent_kind: string | null; } | { rejection: "node_not_found"; id: string; } | { rejection: "invalid_position"; reason: string; } | { rejection: "would_exceed_depth_limit"; observed_at_depth: number; } | { rejection: "position_collision_unresolvable"; parent_id: string; attempted_retries: number; };
export interface NodeRecord { id: string; kind: "notebook" | "group" | "page"; parent_id: string | null; name: string; position: string; child_count: number; is_template: boolean; is_archived: boolean; settings: string | null; created_at: number; updated_at: number; }
export interface OpenedNotebook { root_nodes: Array<NodeRecord>; }
export interface OtherNotebooksSummary { generations: Array<GenerationRowDto>; generation_count: number; disk_size: number; }
export interface ParseSearchQueryReply { query: { op: string } & Record<string, unknown> | null; diagnostics: Array<SearchDiagnostic>; }
export interface PhotoBlob { blob_sha256: string; size_bytes: number; mime: string; intrinsic_width: number; intrinsic_height: number; deduped: boolean; }
export interface ReclaimMarkRebuildDto { before_highest_reserved: number; before_highest_committed: number; before_live_committed: number; after_highest_reserved: number; after_highest_committed: number; after_live_committed: number; observed_highest: number; observed_count: number; }
export interface RecoveryCodeCheckDto { result: "matches" | "does_not_match" | "indeterminate"; message: string; unlocked: boolean; }
export interface RegisteredDestinationDto { entry_id: string; nickname: string; location: { kind: "host"; address: string; fingerprint: string; } | { kind: "object_store"; bucket: string; region: string; host: string; addressing: "virtual-hosted" | "path"; }; cost: DestinationCost; credential_state: "held" | "not_saved" | "unreadable"; cached_destination_id: string | null; }
export interface RegisteredDestinationsDto { destinations: Array<RegisteredDestinationDto>; skipped_rows: number; }
export interface RemovalDisclosureDto { entry_id: string; nickname: string; bucket: string; credential_state: "held" | "not_saved" | "unreadable"; ever_opened: boolean; }
export interface RepairReply { refused: "integrity_failure" | "backup_failed" | "insufficient_space" | null; detail: string; backup_bytes: number; refcounts_corrected: number; orphan_files_removed: number; vacuumed: boolean; search_index_rebuilt: boolean; required_bytes: number | null; available_bytes: number | null; remaining: HealthReport; }
export interface RestoreReply { restored_path: string; entries_restored: number; notebook_id: string; encrypted: boolean; }
export interface RollbackFileDto { version: number; size_bytes: number; modified_unix_secs: number | null; }
export interface RollbackFilesReply { files: Array<RollbackFileDto>; notebook_open: boolean; }
export interface RootNotebook { name: string; path: string; notebook_id: string; }
export interface RotateOutcomeDto { destination_id: string; source: "passphrase" | "recovery_code"; remembered: boolean; }
export interface SearchCapabilitiesDto { fields: Array<FieldCapability>; kinds: Array<string>; date_forms: Array<string>; tags: Array<SearchTagOption>; notebooks: Array<SearchScopeOption>; sections: Array<SearchScopeOption>; tags_truncated: boolean; notebooks_truncated: boolean; sections_truncated: boolean; supports_glob: boolean; glob_metachars: Array<string>; }
export interface SearchDiagnostic { start: number; end: number; message: string; }
export interface SearchHit { item_kind: string; item_id: string; notebook_id: string | null; page_id: string | null; snippet: string | null; score: number | null; matched_field: string | null; provenance: string | null; cell: SearchHitCell | null; }
export interface SearchHitCell { dataset_id: string; row_id: string; column: string; column_name: string; column_index: number; row_index: number; }
export interface SearchQueryReply { hits: Array<SearchHit>; returned: number; }
export interface SearchScopeOption { id: string; name: string; }
export interface SearchTagOption { name: string; canonical: string | null; }
export interface SpaceEstimate { available: number | null; required_for_next_run: number; sufficient: "sufficient" | "insufficient" | "unknown"; reserved: number; }
export interface StoredDocReply { data: string; schema_version: number; }
export interface TagAliasDto { alias_name: string; alias_folded: string; }
export interface TagDto { id: string; name: string; name_folded: string; color: string | null; description: string | null; }
export interface TagWithCountDto { tag: TagDto; application_count: number; }
export interface UnlockOutcomeDto { destination_id: string; source: "passphrase" | "recovery_code"; remembered: boolean; not_remembered_because: "no_entry" | "store_unavailable" | "policy_disabled" | "evicted" | null; }
export interface UnreadableGeneration { id: string; reason: string; }
export interface VerifyReportDto { notebook_id: string; entries_checked: number; snapshot_rehashed: boolean; every_entry_rehashed: boolean; unreadable?: Array<UnreadableGeneration>; }

export interface CommandReplies {
  add_column: null;
  add_dataset: DatasetImportReply;
  add_ics: IcsImportReply;
  add_photo: PhotoBlob;
  apply_tag: { newly_applied: boolean; };
  archive_instance: InstanceDto;
  archive_node: NodeRecord;
  back_up_now: BackupRunDto;
  backup_encryption_state: EncryptionStateDto;
  backup_staleness: BackupStalenessDto;
  begin_backup_encryption: { rendered: string; };
  cancel_backup_encryption: null;
  check_backup_recovery_code: RecoveryCodeCheckDto;
  check_notebook_health: HealthReport;
  clone_node: NodeRecord;
  confirm_backup_encryption: null;
  convert_to_editable: InstanceDto;
  copy_page_canvases: number;
  create_blank_form_target: InstanceDto;
  create_editable_table: InstanceDto;
  create_form_target: InstanceDto;
  create_group: GroupDto;
  create_instance: InstanceDto;
  create_or_get_tag: TagDto;
  create_rich_text_instance: InstanceDto;
  create_sketch_instance: InstanceDto;
  create_tag_alias: null;
  delete_backup_generation: DeleteGenerationReply;
  delete_column: null;
  delete_group: { cascaded_child_groups: number; ungrouped_instances: number; };
  delete_instance: null;
  delete_node: null;
  delete_row: null;
  delete_tag: null;
  delete_tag_alias: { removed: boolean; };
  erase_rollback_file: { version: number; bytes_freed: number; };
  forget_all_backup_keys: ForgetKeysReport;
  get_app_settings: { theme: string; recent_bundle_paths: Array<string>; external_reference_downloads: boolean; backup_destination_path: string | null; backup_destination_id: string | null; backup_history: Array<{ notebook_id: string; destination_id: string; last_success_at: number; }>; palette: string; font_sans: string; font_serif: string; font_mono: string; ui_scale: number; corner_style: string; search_mode_default: string; show_oncanvas_controls: boolean; hide_canvas_frames: boolean; show_true_stored_values: boolean; rich_text_native_scrollbar: boolean; check_notebook_on_open: boolean; canvas_padding_px: number; auto_layout_fits_contents: boolean; protect_group_sizes: boolean; canvas_selection_frame: string; notice_duration: string; notebook_pane_width_px?: number; };
  get_blob_bytes: BlobBytesReply;
  get_bundle_settings: { h1_default_enabled: boolean; page_layout_mode: "reflow" | "fixed_width"; hide_original_on_convert: boolean; column_clear_clears_matching_cells: boolean; hide_canvas_frames: boolean; link_highlight_mode: "persistent" | "hover"; };
  get_calendar_event_detail: CalendarEventDetailDto | null;
  get_children: Array<NodeRecord>;
  get_item_meta: Array<ItemMetaDto>;
  get_node: NodeRecord | null;
  get_notebook_catalog: { entries: Array<{ notebook_id: string; path: string; title: string; last_seen: number; truncated: boolean; is_archived?: boolean; pages: Array<{ id: string; name: string; archived_ancestor?: boolean; canvases: Array<{ id: string; kind: string; }>; }>; }>; };
  get_notebook_storage_root: null;
  get_rich_text_instance: StoredDocReply;
  get_sketch_instance: StoredDocReply;
  group_instances: null;
  health_check: { status: string; echo: string; };
  insert_node: NodeRecord;
  insert_row: null;
  is_notebook_open: boolean;
  list_all_tags: Array<TagWithCountDto>;
  list_backup_generations: GenerationListReply;
  list_calendar_events: Array<CalendarEventDto>;
  list_dataset: DatasetDto | null;
  list_groups_by_page: Array<GroupDto>;
  list_instances: Array<InstanceDto>;
  list_notebooks_in_root: Array<RootNotebook>;
  list_registered_destinations: RegisteredDestinationsDto;
  list_rollback_files: RollbackFilesReply;
  list_tag_aliases: Array<TagAliasDto>;
  list_tags_for_item: Array<TagDto>;
  make_template: NodeRecord;
  merge_tags: MergeTagsReply;
  migrate_node: { archive_path: string; };
  move_node: MoveNodeReply;
  new_from_template: NodeRecord;
  object_store_removal_disclosure: RemovalDisclosureDto;
  open_external_link: null;
  open_notebook: OpenedNotebook;
  open_or_create_notebook: OpenedNotebook;
  pair_with_short_code: RegisteredDestinationDto;
  parse_search_query: ParseSearchQueryReply;
  paste_dataset: DatasetImportReply;
  pick_dataset: DatasetImportReply | null;
  pick_ics: IcsImportReply | null;
  pick_photo: PhotoBlob | null;
  quit_gate_refused: null;
  read_form_answers_file: { path: string; text: string | null; max_bytes: number; };
  rebuild_search_index: { rows_indexed: number; };
  reconcile_reclaim_mark: ReclaimMarkRebuildDto;
  record_shutdown: boolean;
  remove_item_meta: { removed: number; };
  remove_object_store_destination: null;
  remove_tag: { removed: boolean; };
  rename_column: null;
  rename_node: NodeRecord;
  rename_tag: TagDto;
  reorder_column: null;
  repair_notebook: RepairReply;
  resolve_canvas: { page_id: string | null; };
  resolve_new_notebook_path: string;
  restore_backup_generation: RestoreReply;
  retrieve_instance: InstanceDto;
  retrieve_node: NodeRecord;
  rotate_backup_passphrase: RotateOutcomeDto;
  rotate_backup_passphrase_with_code: RotateOutcomeDto;
  save_host_destination: RegisteredDestinationDto;
  save_object_store_destination: RegisteredDestinationDto;
  search_capabilities: SearchCapabilitiesDto;
  search_query: SearchQueryReply;
  set_app_settings: null;
  set_bundle_settings: null;
  set_item_meta: null;
  set_node_settings: NodeRecord;
  set_rich_text_instance_doc: null;
  set_sketch_instance_doc: null;
  set_template_flag: NodeRecord;
  test_registered_connection: ConnectionTestDto;
  ungroup_instances: null;
  unlock_backup_destination: UnlockOutcomeDto;
  unlock_backup_with_code: UnlockOutcomeDto;
  update_cell: null;
  update_instance: InstanceDto;
  verify_backup: VerifyReportDto;
  verify_backup_generation: VerifyReportDto;
  write_form_answers_file: { path: string; bytes: number; };
}

// The native failure texts the page tells apart: it looks for each in an error text.
export const NOTEBOOK_NOT_FOUND = "notebook_not_found";
export const NO_ACTIVE_NOTEBOOK = "no active notebook";
export const NOT_FROM_DROP = "not from a drop event";
export const BLOB_BUSY = "get_blob_bytes busy";
export const SKETCH_DOC_NOT_FOUND = "sketch doc not found";
export const NOT_FOUND = "not found";
export const BYTE_CAP = "byte cap";
export const ALREADY_ARCHIVED = "already archived";
export const NOT_ARCHIVED = "not archived";
export const READ_ONLY = "read-only";
export const INVALID_ARCHIVE_REASON = "invalid archive reason";
export const NOTE_REQUIRED = "requires a note";
export const NOTE_NOT_MEANINGFUL = "only meaningful with";
export const EDIT_TARGET_NOT_FOUND = "edit target not found";
export const INSTANCE_NOT_FOUND = "instance not found";
export const INSTANCE_NOT_EDITABLE = "instance is not editable";
export const INVALID_EDIT_INPUT = "invalid edit input";
export const INVALID_CELL_VALUE = "invalid cell value";
export const CELL_VALUE_NOT_SCALAR = "cell value must be a scalar";
export const DATASET_REJECTED = "rejected";
export const DATASET_MALFORMED = "malformed";
export const DATASET_EMPTY = "empty";
export const DATASET_NO_COLUMNS = "no_columns";
export const CALENDAR_REJECTED = "calendar rejected";
export const NOT_A_CALENDAR = "not_a_calendar";
export const FOLDER_CANONICALIZE_FAILED = "canonicalize_failed";
export const FOLDER_NOT_A_DIRECTORY = "folder_not_a_directory";
export const RECOVERY_NOT_A_CODE = "this does not look like a recovery code";
export const RECOVERY_VERSION = "this code is version ";
export const RECOVERY_LINES_EXPECTED = "expected ";
export const RECOVERY_LINES_FOUND = " lines, found ";
export const RECOVERY_LINES_FAILED = "check these lines: ";
export const RECOVERY_LINES_DISAGREE = "every line reads correctly on its own, but not together — check for two lines swapped";
export const FOLDER_NOT_CREATED_YET = "the folder is not there yet: the first backup creates it";
