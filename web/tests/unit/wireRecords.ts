// A canvas row as the native side answers it (every member there), for the page's stores to take.
import type { InstanceDto } from '../../src/lib/ipc/commands.gen';

export function instanceRow(fields: Partial<InstanceDto> & Pick<InstanceDto, 'id'>): InstanceDto {
  return {
    page_id: 'p',
    kind: 'sketch',
    source_hash: '',
    x: 0,
    y: 0,
    width: 100,
    height: 100,
    z_index: 0,
    z_minor: 0,
    settings: '{}',
    schema_version: 1,
    created_at: 0,
    updated_at: 0,
    group_id: null,
    lifecycle: 'active',
    lifecycle_reason: null,
    lifecycle_note: null,
    lifecycle_at: null,
    ...fields,
  };
}
