// The page of vesk-setup serve: the live table of appliances, the details of the one selected,
// the forms of its operations and the progress of every operation the server runs.
//
// Texts that come from an appliance (host names, models, versions, command output) reach the
// page only through textContent and form values, never as markup.
'use strict';

const token = new URLSearchParams(location.hash.slice(1)).get('token') ||
    sessionStorage.getItem('vesk-token') || '';
if (token) {
  sessionStorage.setItem('vesk-token', token);
}

const appliances = new Map();  // MAC -> record as /api/appliances gives it
const operations = new Map();  // id -> operation
const formOfOperation = new Map();  // id -> the form that started it
let selected = null;
let sortKey = 'address';
let sortDown = false;
let clockOffset = 0;  // server's clock minus this browser's, from the lists' "now"
let renderPending = false;
// Texts sort as people read them: NAS2 before NAS10.
const collator = new Intl.Collator(undefined, {numeric: true, sensitivity: 'base'});

const $ = (selector, root = document) => root.querySelector(selector);

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) {
    node.textContent = String(text);
  }
  if (className) {
    node.className = className;
  }
  return node;
}

async function api(path, options = {}) {
  const init = {method: options.method || 'GET', headers: {'X-Vesk-Token': token}};
  if (options.body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(options.body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (e) {
    return {ok: false, status: 0, data: {error: 'the server does not answer'}};
  }
  let data = null;
  const type = response.headers.get('Content-Type') || '';
  if (type.startsWith('application/json')) {
    data = await response.json();
  } else {
    data = await response.text();
  }
  return {ok: response.ok, status: response.status, data};
}

function serverNow() {
  return Date.now() + clockOffset;
}

// ---- values shown in the table

function ipNumber(text) {
  return (text || '').split('.').reduce((n, part) => n * 256 + (Number(part) || 0), 0);
}

function trays(record) {
  return record.info && Array.isArray(record.info.trays) ? record.info.trays : null;
}

function readyDisks(record) {
  const list = trays(record);
  return list ? list.filter((t) => t.state === 'ready').length : 0;
}

function disksText(record) {
  const list = trays(record);
  if (!list) {
    return record.info_error ? '?' : '…';
  }
  const counts = new Map();
  for (const tray of list.filter((t) => t.state !== 'empty')) {
    counts.set(tray.state, (counts.get(tray.state) || 0) + 1);
  }
  return counts.size === 0 ? 'none' :
      [...counts].map(([state, n]) => n + ' ' + state).join(', ');
}

function raidText(record) {
  if (!record.info || !record.info.raid) {
    return record.info_error ? '?' : '…';
  }
  const raid = record.info.raid;
  if (raid.level === 'none') {
    return 'none';
  }
  let text = String(raid.level);
  if (raid.size) {
    text += ', ' + raid.size;
  }
  if (raid.status) {
    // The appliance's own words, without the label it puts in front of them.
    text += ', ' + String(raid.status).replace(/^RAID status:\s*/, '');
  }
  return text;
}

function ago(ms) {
  const seconds = Math.max(0, Math.round((serverNow() - ms) / 1000));
  if (seconds < 60) {
    return seconds + ' s ago';
  }
  if (seconds < 3600) {
    return Math.floor(seconds / 60) + ' min ago';
  }
  return new Date(ms).toLocaleString();
}

function sortValue(record, key) {
  switch (key) {
    case 'address':
      return ipNumber(record.address);
    case 'last_seen':
      return record.last_seen;
    case 'disks':
      return readyDisks(record);
    case 'raid':
      return raidText(record);
    default:
      return String(record[key] || '');
  }
}

// ---- the table

function schedule() {
  if (!renderPending) {
    renderPending = true;
    requestAnimationFrame(() => {
      renderPending = false;
      renderTable();
      renderDetails();
    });
  }
}

function renderTable() {
  const filter = $('#filter').value.trim().toLowerCase();
  let rows = [...appliances.values()];
  if (filter) {
    rows = rows.filter((r) => [r.mac, r.address, r.host_name, r.model, r.firmware, r.serial]
        .some((v) => String(v || '').toLowerCase().includes(filter)));
  }
  rows.sort((a, b) => {
    const x = sortValue(a, sortKey), y = sortValue(b, sortKey);
    const order = (typeof x === 'string' ? collator.compare(x, y) : x - y) ||
        ipNumber(a.address) - ipNumber(b.address);
    return sortDown ? -order : order;
  });
  const body = document.createElement('tbody');
  for (const r of rows) {
    const tr = el('tr');
    tr.dataset.mac = r.mac;
    tr.tabIndex = 0;
    if (r.mac === selected) {
      tr.className = 'selected';
    }
    if (r.shared && r.shared.length) {
      tr.classList.add('shared');
      tr.title = 'shares its ' + r.shared.join(', ') + ' with another appliance';
    }
    const cells = [
      [r.mac, 'mono wide'], [r.address, 'mono'], [r.host_name || '-'], [r.model, 'wide'],
      [r.firmware, 'wide'], [disksText(r)], [raidText(r)], [r.mode, 'wide'],
      [ago(r.last_seen), 'wide seen'],
    ];
    for (const [text, className] of cells) {
      tr.append(el('td', text, className));
    }
    body.append(tr);
  }
  $('#appliances tbody').replaceWith(body);
  for (const th of document.querySelectorAll('#appliances th')) {
    th.setAttribute('aria-sort', th.dataset.key !== sortKey ? 'none' :
                    sortDown ? 'descending' : 'ascending');
  }
  const total = appliances.size;
  $('#count').textContent = total === 0 ? 'No appliance heard yet.' :
      rows.length === total ? total + (total === 1 ? ' appliance' : ' appliances') :
      rows.length + ' of ' + total + ' appliances';
}

function refreshSeen() {
  for (const tr of document.querySelectorAll('#appliances tbody tr')) {
    const record = appliances.get(tr.dataset.mac);
    const cell = $('td.seen', tr);
    if (record && cell) {
      cell.textContent = ago(record.last_seen);
    }
  }
}

// ---- the details panel

function facts(dl, pairs) {
  dl.replaceChildren();
  for (const [term, value] of pairs) {
    dl.append(el('dt', term), el('dd', value === '' || value === null ||
                                       value === undefined ? '-' : value));
  }
}

function renderDetails() {
  const record = selected && appliances.get(selected);
  $('#details').hidden = !record;
  if (!record) {
    return;
  }
  $('#d-title').textContent = (record.host_name || 'appliance') + ' (' + record.mac + ')';
  const shared = $('#d-shared');
  shared.hidden = !(record.shared && record.shared.length);
  shared.textContent = shared.hidden ? '' : 'Another appliance shares its ' +
      record.shared.join(' and ') + ': commands that name it by that are refused as ambiguous.';
  facts($('#d-identity'), [
    ['Address', record.address], ['Netmask', record.netmask], ['Gateway', record.gateway],
    ['DNS', (record.dns || []).join(', ')], ['Mode', record.mode], ['Model', record.model],
    ['Firmware', record.firmware], ['Serial', record.serial], ['Producer', record.producer],
    ['Heard', record.heard + ', ' + ago(record.last_seen) + ' from ' + record.source],
  ]);
  const info = record.info;
  const list = $('#d-trays');
  list.replaceChildren();
  for (const tray of trays(record) || []) {
    const parts = ['Tray ' + tray.tray + ': ' + tray.state];
    if (tray.state !== 'empty') {
      parts.push(tray.size, tray.model, tray.revision ? 'rev. ' + tray.revision : '');
    }
    list.append(el('li', parts.filter(Boolean).join(', ')));
  }
  if (info && info.raid) {
    facts($('#d-raid'), [['Level', info.raid.level], ['Size', info.raid.size],
                        ['Status', info.raid.status]]);
  } else {
    $('#d-raid').replaceChildren();
  }
  if (info) {
    const s = info.services || {}, web = info.web || {};
    const onOff = (v) => v === true ? 'on' : v === false ? 'off' : 'unknown';
    facts($('#d-services'), [
      ['FTP', onOff(s.ftp)], ['iTune', onOff(s.itune)], ['Photo', onOff(s.photo)],
      ['BT', onOff(s.bt)],
      ['Web server', onOff(web.enabled) + ', port ' + (web.port || '-') + ', SSL port ' +
                     (web.ssl_port || '-')],
      ['Post-create program', info.post_create ? 'installed' : 'not installed'],
      ['Share folder', info.share_folder], ['Daemon version', info.version],
    ]);
  } else {
    $('#d-services').replaceChildren();
  }
  $('#d-info-state').textContent = record.info_error ? 'Server information: ' +
      record.info_error : record.info ? 'Read ' + ago(record.info_time) + '.' :
      'Reading server information…';
  renderRaidChoices(record);
}

function renderRaidChoices(record) {
  const select = $('#f-raid select');
  const note = $('#raid-note');
  const info = record.info;
  const disks = readyDisks(record);
  let levels = [];
  if (!info) {
    note.textContent = 'Waiting for the server information.';
  } else if (info.raid && info.raid.level !== 'none') {
    note.textContent = 'A data volume exists (' + raidText(record) +
        '): the appliance refuses to create another.';
  } else if (disks === 0) {
    note.textContent = 'No disk is ready: format the disks first.';
  } else if (disks === 1) {
    levels = [['linear', 'linear (one disk)']];
    note.textContent = 'One disk is ready.';
  } else {
    levels = [['1', 'RAID 1 (mirror)'], ['0', 'RAID 0 (stripe)'], ['linear', 'linear']];
    note.textContent = 'Two disks are ready.';
  }
  const key = levels.map((l) => l[0]).join();
  if (select.dataset.levels !== key) {
    select.replaceChildren(...levels.map(([value, label]) => {
      const option = el('option', label);
      option.value = value;
      return option;
    }));
    select.dataset.levels = key;
  }
  $('#f-raid button').disabled = levels.length === 0;
}

function fillNetworkForm(record) {
  const form = $('#f-network');
  form.address.value = record.address;
  form.netmask.value = record.netmask;
  // The current gateway and DNS servers stay unless changed here.
  form.gateway.value = record.gateway === '0.0.0.0' ? '' : record.gateway;
  form.dns1.value = (record.dns || [])[0] || '';
  form.dns2.value = (record.dns || [])[1] || '';
}

function select(mac) {
  if (selected !== mac) {
    selected = mac;
    for (const form of document.querySelectorAll('form')) {
      $('.result', form).textContent = '';
      for (const input of form.querySelectorAll('input.confirm')) {
        input.value = '';
      }
    }
    const record = appliances.get(mac);
    if (record) {
      fillNetworkForm(record);
    }
  }
  schedule();
}

// ---- operations

function pcTime() {
  const d = new Date();
  const two = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
      two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}

function formBody(form) {
  const op = form.dataset.op;
  const body = {};
  if (form.confirm) {
    body.confirm = form.confirm.value.trim();
  }
  if (op === 'network') {
    body.address = form.address.value.trim();
    body.netmask = form.netmask.value.trim();
    body.gateway = form.gateway.value.trim();
    body.dns = [form.dns1.value.trim(), form.dns2.value.trim()].filter(Boolean);
    body.now = form.now.checked;
  } else if (op === 'time') {
    body.time = form.source.value === 'pc' ? pcTime() : form.time.value.trim();
  } else if (op === 'raid') {
    body.level = form.level.value;
  } else if (op === 'factory-mac') {
    body.new_mac = form.new_mac.value.trim();
  }
  return body;
}

const stateWords = {
  'running': 'running', 'done': 'done', 'failed': 'failed', 'refused': 'refused',
  'no-answer': 'no answer', 'bad-arguments': 'refused by vesk-setup',
  'network-error': 'network error', 'cancelled': 'cancelled',
  'ambiguous': 'refused: two appliances answer to this target', 'error': 'ended abnormally',
};

function stateClass(state) {
  return state === 'done' ? 'ok' : state === 'running' ? 'running' : 'refusal';
}

async function submit(event) {
  event.preventDefault();
  const form = event.target;
  const result = $('.result', form);
  if (!selected) {
    return;
  }
  const body = formBody(form);
  const password = $('#a-password');
  if (form.dataset.admin !== undefined) {
    body.user = $('#a-user').value;
    body.password = password.value;
    // The password is sent once; the field is emptied at once, whatever the answer.
    password.value = '';
  }
  result.className = 'result running';
  result.textContent = 'sending…';
  const answer = await api('/api/appliances/' + selected + '/' + form.dataset.op,
                           {method: 'POST', body});
  body.password = '';
  if (form.confirm) {
    form.confirm.value = '';
  }
  if (!answer.ok) {
    result.className = 'result refusal';
    result.textContent = 'Refused: ' + ((answer.data && answer.data.error) || answer.status);
    return;
  }
  const op = answer.data;
  formOfOperation.set(op.id, form);
  noteOperation(op);
}

function elapsed(op) {
  const end = op.ended || serverNow();
  return Math.max(0, Math.round((end - op.started) / 1000)) + ' s';
}

function lastStep(op) {
  return op.steps.length ? op.steps[op.steps.length - 1].text : '';
}

function noteOperation(op) {
  operations.set(op.id, op);
  const form = formOfOperation.get(op.id);
  if (form) {
    const result = $('.result', form);
    result.className = 'result ' + stateClass(op.state);
    result.textContent = (stateWords[op.state] || op.state) + (op.state === 'running' ?
        ' (' + elapsed(op) + ')' : '') + (lastStep(op) ? ': ' + lastStep(op) : '');
  }
  renderOperations();
}

function renderOperations() {
  const list = $('#operations');
  const ordered = [...operations.values()].sort((a, b) => b.id - a.id);
  list.replaceChildren(...ordered.map((op) => {
    const li = el('li', null, 'operation ' + stateClass(op.state));
    li.dataset.opId = op.id;
    li.dataset.state = op.state;
    li.dataset.kind = op.kind;
    const head = el('div', null, 'op-head');
    head.append(el('strong', op.title), el('span', ' on ' + (op.host_name || op.mac) + ' '),
                el('span', stateWords[op.state] || op.state, 'badge ' + stateClass(op.state)),
                el('span', ' ' + elapsed(op), 'elapsed'));
    const steps = el('ol', null, 'steps');
    for (const step of op.steps.slice(-12)) {
      steps.append(el('li', step.text));
    }
    li.append(head, steps);
    return li;
  }));
}

function tick() {
  refreshSeen();
  for (const li of document.querySelectorAll('#operations li.operation')) {
    const op = operations.get(Number(li.dataset.opId));
    if (op && op.state === 'running') {
      $('.elapsed', li).textContent = ' ' + elapsed(op);
    }
  }
  for (const [id, form] of formOfOperation) {
    const op = operations.get(id);
    if (op && op.state === 'running') {
      noteOperation(op);
    }
  }
}

// ---- loading and the live stream

async function loadAll() {
  const [list, ops] = await Promise.all([api('/api/appliances'), api('/api/operations')]);
  if (list.ok) {
    clockOffset = list.data.now - Date.now();
    appliances.clear();
    for (const r of list.data.appliances) {
      appliances.set(r.mac, r);
    }
  }
  if (ops.ok) {
    operations.clear();
    for (const op of ops.data.operations) {
      operations.set(op.id, op);
    }
    renderOperations();
  }
  if (selected && appliances.has(selected)) {
    fillNetworkForm(appliances.get(selected));
  }
  schedule();
  return list.ok;
}

function linkState(text, good) {
  const badge = $('#link-state');
  badge.textContent = text;
  badge.className = 'badge ' + (good ? 'ok' : 'refusal');
}

function connect() {
  const stream = new EventSource('/api/events?token=' + encodeURIComponent(token));
  stream.onopen = () => {
    linkState('live', true);
    loadAll();
  };
  stream.onerror = () => linkState('reconnecting…', false);
  stream.addEventListener('appliance', (e) => {
    const record = JSON.parse(e.data);
    const known = appliances.has(record.mac);
    appliances.set(record.mac, record);
    if (!known && record.mac === selected) {
      fillNetworkForm(record);
    }
    schedule();
  });
  stream.addEventListener('operation', (e) => noteOperation(JSON.parse(e.data)));
  stream.addEventListener('reload', () => loadAll());
}

async function download(path, name) {
  const answer = await fetch(path, {headers: {'X-Vesk-Token': token}});
  if (!answer.ok) {
    return;
  }
  const url = URL.createObjectURL(await answer.blob());
  const a = el('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function start() {
  // A URL with another token pasted into this tab: start again with it.
  window.addEventListener('hashchange', () => location.reload());
  if (!token) {
    $('#no-token').hidden = false;
    linkState('no token', false);
    return;
  }
  for (const th of document.querySelectorAll('#appliances th')) {
    th.tabIndex = 0;
    const sortBy = () => {
      sortDown = sortKey === th.dataset.key ? !sortDown : false;
      sortKey = th.dataset.key;
      schedule();
    };
    th.addEventListener('click', sortBy);
    th.addEventListener('keydown', (e) => e.key === 'Enter' && sortBy());
  }
  $('#appliances').addEventListener('click', (e) => {
    const tr = e.target.closest('tbody tr');
    if (tr) {
      select(tr.dataset.mac);
    }
  });
  $('#appliances').addEventListener('keydown', (e) => {
    const tr = e.target.closest('tbody tr');
    if (tr && e.key === 'Enter') {
      select(tr.dataset.mac);
    }
  });
  $('#filter').addEventListener('input', schedule);
  $('#discover').addEventListener('click', () => api('/api/discover', {method: 'POST'}));
  $('#export-csv').addEventListener('click', () => download('/api/inventory.csv',
                                                            'appliances.csv'));
  $('#export-json').addEventListener('click', () => download('/api/inventory.json',
                                                             'appliances.json'));
  $('#d-read').addEventListener('click', () => {
    if (selected) {
      $('#d-info-state').textContent = 'Reading server information…';
      api('/api/appliances/' + selected + '/info');
    }
  });
  for (const form of document.querySelectorAll('form[data-op]')) {
    form.addEventListener('submit', submit);
  }
  connect();
  setInterval(tick, 1000);
}

start();
