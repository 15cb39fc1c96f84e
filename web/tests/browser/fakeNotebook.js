// A page-side stand-in for the shell with one notebook held in memory, for driving the tree,
// picker and settings screens in Chromium before their commands answer over the test bridge. It
// keeps the rules the screens depend on (children by position, a move into the moved node's own
// branch rejected as a cycle, pages holding nothing) and logs every command in window.__log.
(() => {
  const config = window.__fakeConfig ?? {};
  // The page's clock may be put under test control later; the stand-in keeps answering in real time.
  const later = window.setTimeout.bind(window);
  const log = (window.__log = []);
  const nodes = new Map();
  let seq = 0;
  let open = null;
  let appSettings = config.appSettings ?? {};
  let bundleSettings = {
    h1_default_enabled: true,
    page_layout_mode: 'reflow',
    hide_original_on_convert: false,
    column_clear_clears_matching_cells: true,
    hide_canvas_frames: false,
    link_highlight_mode: 'persistent',
  };
  const instances = (window.__instances = []);
  const key = (n) => (128 + n).toString(16).padStart(4, '0');
  const now = () => Math.floor(Date.now() / 1000);
  const children = (parent) =>
    [...nodes.values()].filter((n) => n.parent_id === parent).sort((a, b) => (a.position < b.position ? -1 : 1));
  const dto = (n) => ({ ...n, child_count: children(n.id).length });
  const renumber = (parent, order) => order.forEach((id, i) => (nodes.get(id).position = key(i * 16)));
  const insertAt = (parent, id, position) => {
    const order = children(parent)
      .map((n) => n.id)
      .filter((x) => x !== id);
    if (position.type === 'prepend') order.unshift(id);
    else if (position.type === 'after') {
      const at = order.indexOf(position.sibling_id);
      if (at < 0) return false;
      order.splice(at + 1, 0, id);
    } else order.push(id);
    renumber(parent, order);
    return true;
  };
  const make = (kind, parent, name) => {
    const id = `${kind}-${++seq}`;
    nodes.set(id, {
      id,
      kind,
      parent_id: parent,
      name,
      position: key(0),
      is_template: false,
      is_archived: false,
      settings: null,
      created_at: now(),
      updated_at: now(),
    });
    return id;
  };
  const need = (id) => {
    const n = nodes.get(id);
    if (!n) throw `node not found: ${id}`;
    return n;
  };
  const within = (id, ancestor) => {
    for (let at = id; at !== null; at = nodes.get(at)?.parent_id ?? null) if (at === ancestor) return true;
    return false;
  };
  for (const [name, kind, parent] of config.tree ?? []) {
    const parentId = parent === null ? null : [...nodes.values()].find((n) => n.name === parent).id;
    const id = make(kind, parentId, name);
    insertAt(parentId, id, { type: 'append' });
  }
  const openAt = (path) => {
    if (config.missing?.includes(path)) throw `notebook_not_found: ${path}`;
    if (config.refuse?.[path]) {
      if (config.refuse[path].closes) open = null;
      throw config.refuse[path].text;
    }
    if (nodes.size === 0) insertAt(null, make('notebook', null, config.rootName ?? 'Notebook'), { type: 'append' });
    open = path;
    return { root_nodes: children(null).map(dto) };
  };
  const handlers = {
    get_app_settings: () => appSettings,
    set_app_settings: (a) => {
      if (config.refuseAppSettings) throw config.refuseAppSettings;
      appSettings = a.req.settings;
      return null;
    },
    get_notebook_storage_root: () => config.storageRoot ?? null,
    list_notebooks_in_root: () => [],
    is_notebook_open: () => open !== null,
    open_or_create_notebook: (a) => openAt(a.req.path),
    open_notebook: (a) => openAt(a.req.path),
    record_shutdown: () => true,
    get_bundle_settings: () => bundleSettings,
    set_bundle_settings: (a) => ((bundleSettings = a.req.settings), null),
    get_children: (a) => children(a.req.parent_id).map(dto),
    get_node: (a) => (nodes.has(a.req.node_id) ? dto(nodes.get(a.req.node_id)) : null),
    insert_node: (a) => {
      const { kind, parent_id, name, position } = a.req;
      const id = make(kind, parent_id, name);
      insertAt(parent_id, id, position);
      return dto(nodes.get(id));
    },
    rename_node: (a) => {
      const n = need(a.req.node_id);
      n.name = a.req.new_name;
      return dto(n);
    },
    move_node: (a) => {
      const { node_id, new_parent_id, position } = a.req;
      const n = nodes.get(node_id);
      if (!n) return { status: 'rejected', rejection: { rejection: 'node_not_found', node_id } };
      if (new_parent_id !== null && within(new_parent_id, node_id))
        return {
          status: 'rejected',
          rejection: { rejection: 'would_create_cycle', source: node_id, target: new_parent_id },
        };
      if (new_parent_id !== null && need(new_parent_id).kind === 'page')
        return {
          status: 'rejected',
          rejection: { rejection: 'parent_kind_violation', kind: n.kind, parent_kind: 'page' },
        };
      const old = n.parent_id;
      n.parent_id = new_parent_id;
      if (!insertAt(new_parent_id, node_id, position)) {
        n.parent_id = old;
        return {
          status: 'rejected',
          rejection: { rejection: 'invalid_position', reason: 'sibling_id_not_under_parent' },
        };
      }
      renumber(
        old,
        children(old).map((c) => c.id),
      );
      return { status: 'moved', node: dto(n) };
    },
    clone_node: (a) => {
      const n = need(a.req.node_id);
      const id = make(n.kind, n.parent_id, `${n.name} (copy)`);
      insertAt(n.parent_id, id, { type: 'after', sibling_id: n.id });
      return dto(nodes.get(id));
    },
    archive_node: (a) =>
      Object.assign(need(a.req.node_id), {
        is_archived: true,
        archive_reason: a.req.reason,
        archive_note: a.req.note,
      }) && dto(nodes.get(a.req.node_id)),
    retrieve_node: (a) => Object.assign(need(a.req.node_id), { is_archived: false }) && dto(nodes.get(a.req.node_id)),
    migrate_node: (a) => ({ archive_path: `${open}/.archive/migrate-${need(a.req.node_id).id}-1.tar.gz` }),
    delete_node: (a) => {
      need(a.req.node_id);
      const gone = new Set([a.req.node_id]);
      for (let grew = true; grew;) {
        grew = false;
        for (const n of nodes.values())
          if (n.parent_id !== null && gone.has(n.parent_id) && !gone.has(n.id)) (gone.add(n.id), (grew = true));
      }
      gone.forEach((id) => nodes.delete(id));
      return null;
    },
    set_node_settings: (a) =>
      Object.assign(need(a.req.node_id), { settings: a.req.settings }) && dto(nodes.get(a.req.node_id)),
    make_template: (a) => {
      const n = need(a.req.source_page_id);
      const id = make('page', n.parent_id, `${n.name} template`);
      nodes.get(id).is_template = true;
      insertAt(n.parent_id, id, { type: 'append' });
      return dto(nodes.get(id));
    },
    new_from_template: (a) => {
      const t = need(a.req.template_page_id);
      const id = make('page', a.req.parent_id, t.name.replace(/ template$/, ''));
      insertAt(a.req.parent_id, id, { type: 'append' });
      return dto(nodes.get(id));
    },
    create_rich_text_instance: (a) => (instances.push(a.req), { id: `i-${instances.length}`, ...a.req }),
    check_notebook_health: () => config.healthReport ?? { findings: [], has_critical: false },
    repair_notebook: () => config.repairReply,
  };
  window.__fakeNodes = nodes;
  // window.__holdNext(name): the next call of the command waits to be answered until the test calls
  // window.__release(name).
  const holds = new Map();
  const releases = new Map();
  window.__holdNext = (name) => holds.set(name, new Promise((release) => releases.set(name, release)));
  window.__release = (name) => releases.get(name)?.();
  window.__quillstow = {
    invoke(name, args) {
      const entry = { name, args: args ?? null };
      log.push(entry);
      const handler = handlers[name];
      if (!handler) return Promise.reject(`Command ${name} not found`);
      // config.fail: for a command, the texts its next calls fail with, one each.
      const failText = config.fail?.[name]?.shift();
      if (failText !== undefined) return Promise.reject(failText);
      const held = holds.get(name);
      holds.delete(name);
      return (held ?? Promise.resolve()).then(
        () =>
          new Promise((resolve, reject) =>
            later(() => {
              try {
                resolve(structuredClone(handler(args ?? {})));
              } catch (error) {
                reject(error);
              }
            }),
          ),
      );
    },
    listen() {
      return Promise.resolve(() => {});
    },
    destroyWindow() {
      return Promise.resolve();
    },
    dialog: {
      open: () => Promise.resolve(config.openAnswer ?? null),
      save: (options) => (log.push({ name: 'dialog.save', args: options }), Promise.resolve(config.saveAnswer ?? null)),
    },
  };
})();
