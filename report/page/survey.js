// Builds the survey's chart and table from its JSON and wires sorting and
// filtering. Every text from the files is set as text, never as markup; a link
// goes only to a page name of the batch's own making.
(function () {
  'use strict';
  const survey = JSON.parse(document.getElementById('survey-data').textContent);
  const kCallColour = {
    ice: '#c62828', possible: '#ef8a00', 'not judged': '#b7b1dc', clean: '#a5d6a7',
    'not covered': '#e6e6e6',
  };
  const kOtherColours = ['#6a3d9a', '#1f78b4', '#b15928', '#e7298a', '#66a61e'];
  const kNoCallColour = '#ffffff';
  const kCodes = '0123456789abcdefghijklmnopqrstuvwxyz';
  const kNoCall = '.';
  // Past this many rows of pixels, one row stands for several files.
  const kChartRows = 600;
  const kMaxRowPixels = 12;
  const kCellWidth = 22;
  const kTop = 20;
  const kPageName = /^[A-Za-z0-9._-]+\.html$/;
  const F = { file: 0, page: 1, status: 2, verdict: 3, ice: 4, possible: 5, kind: 6,
              reflections: 7, resolution: 8, message: 9, codes: 10 };

  const files = survey.files;
  const rings = survey.rings;
  const colours = survey.calls.map((call, i) =>
    kCallColour[call] || kOtherColours[i % kOtherColours.length]);
  const codeIndex = {};
  kCodes.split('').forEach((code, i) => { codeIndex[code] = i; });
  const isNumber = (value) => typeof value === 'number' && isFinite(value);
  const cssName = (name) => String(name).toLowerCase().replace(/[^a-z0-9]+/g, '-');

  // Columns of the table: a cell's text and the value it sorts by (null last).
  const collator = new Intl.Collator(undefined, { numeric: true });
  const compareLists = (a, b) => {
    for (let i = 0; i < Math.min(a.length, b.length); ++i)
      if (a[i] !== b[i]) return a[i] - b[i];
    return a.length - b.length;
  };
  const columns = [
    { title: 'File', css: 'text file', text: (f) => f[F.file], compare: collator.compare },
    { title: 'Status', css: 'text status-cell', text: (f) => f[F.status],
      compare: collator.compare },
    { title: 'Verdict', css: 'text verdict-cell', text: (f) => f[F.verdict],
      compare: collator.compare },
    { title: 'Ice rings', css: 'rings', text: (f) => f[F.ice].join(', '),
      value: (f) => (f[F.ice].length ? f[F.ice] : null), compare: compareLists },
    { title: 'Possible rings', css: 'rings', text: (f) => f[F.possible].join(', '),
      value: (f) => (f[F.possible].length ? f[F.possible] : null), compare: compareLists },
    { title: 'Kind', css: 'text', text: (f) => f[F.kind], compare: collator.compare },
    { title: 'Reflections', css: 'number',
      text: (f) => (isNumber(f[F.reflections]) ? String(f[F.reflections]) : ''),
      value: (f) => (isNumber(f[F.reflections]) ? f[F.reflections] : null),
      compare: (a, b) => a - b },
    { title: 'Resolution (Å)', css: 'number',
      text: (f) => (isNumber(f[F.resolution]) ? f[F.resolution].toFixed(2) : ''),
      value: (f) => (isNumber(f[F.resolution]) ? f[F.resolution] : null),
      compare: (a, b) => a - b },
    { title: 'Message', css: 'text message', text: (f) => f[F.message],
      compare: collator.compare },
  ];
  columns.forEach((column) => {
    if (!column.value) column.value = (f) => (column.text(f) === '' ? null : column.text(f));
  });

  // A row is made the first time it is shown and kept; sorting and filtering
  // only reorder and pick rows.
  const rows = [];
  const rowOf = (k) => rows[k] || (rows[k] = makeRow(files[k]));
  function makeRow(f) {
    const row = document.createElement('tr');
    row.className = 'verdict-' + cssName(f[F.verdict]) + ' status-' + cssName(f[F.status]);
    columns.forEach((column, i) => {
      const cell = row.insertCell();
      cell.className = column.css;
      if (i === 0 && kPageName.test(f[F.page])) {
        const link = document.createElement('a');
        link.href = f[F.page];
        link.textContent = f[F.file];
        cell.appendChild(link);
      } else {
        cell.textContent = column.text(f);
      }
    });
    return row;
  }
  const searchText = files.map((f) => (f[F.file] + '\n' + f[F.message]).toLowerCase());

  const headRow = document.querySelector('#files thead tr');
  const heads = columns.map((column, i) => {
    const head = document.createElement('th');
    head.textContent = column.title;
    head.className = column.css;
    head.scope = 'col';
    head.tabIndex = 0;
    head.addEventListener('click', () => sortBy(i));
    head.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); sortBy(i); }
    });
    headRow.appendChild(head);
    return head;
  });

  // The table shows one page of rows at a time: a browser lays out a table of
  // ten thousand rows in seconds, and every sort or filter would pay it again.
  const kPageRows = 500;
  const state = { column: -1, descending: false, text: '', filter: '', first: 0 };
  let order = files.map((f, i) => i);
  let shown = order;

  function sortBy(i) {
    state.descending = state.column === i ? !state.descending : false;
    state.column = i;
    const column = columns[i];
    const values = files.map(column.value);
    order = files.map((f, k) => k).sort((a, b) => {
      const va = values[a], vb = values[b];
      if (va === null || vb === null) return (va === null) - (vb === null) || a - b;
      const c = column.compare(va, vb);
      return (state.descending ? -c : c) || a - b;
    });
    heads.forEach((head, k) => {
      if (k === i) head.setAttribute('aria-sort', state.descending ? 'descending' : 'ascending');
      else head.removeAttribute('aria-sort');
    });
    state.first = 0;
    apply();
  }

  function passes(k) {
    const f = files[k];
    if (state.filter.startsWith('verdict:')) {
      if (f[F.status] !== 'ok' || f[F.verdict] !== state.filter.slice(8)) return false;
    } else if (state.filter.startsWith('status:')) {
      if (f[F.status] !== state.filter.slice(7)) return false;
    }
    return !state.text || searchText[k].includes(state.text);
  }

  function apply() {
    shown = order.filter(passes);
    drawTable();
    drawChart();
  }

  function drawTable() {
    state.first = Math.max(0, Math.min(state.first,
                                       Math.floor((shown.length - 1) / kPageRows) * kPageRows));
    const last = Math.min(shown.length, state.first + kPageRows);
    const table = document.getElementById('files');
    const body = document.createElement('tbody');
    for (let i = state.first; i < last; ++i) body.appendChild(rowOf(shown[i]));
    table.replaceChild(body, table.tBodies[0]);
    const count = shown.length === files.length ? files.length + ' files'
      : shown.length + ' of ' + files.length + ' files shown';
    document.getElementById('shown-count').textContent = count;
    const paged = shown.length > kPageRows;
    document.getElementById('pages').hidden = !paged;
    document.getElementById('page-rows').textContent = paged
      ? 'rows ' + (state.first + 1) + '\u2013' + last + ' of ' + shown.length : '';
    document.getElementById('page-previous').disabled = state.first === 0;
    document.getElementById('page-next').disabled = last >= shown.length;
  }

  document.getElementById('page-previous').addEventListener('click', () => {
    state.first -= kPageRows;
    drawTable();
  });
  document.getElementById('page-next').addEventListener('click', () => {
    state.first += kPageRows;
    drawTable();
  });

  // The chart: a column per ring, a row per file shown, in the table's order.
  const canvas = document.getElementById('calls-chart');
  const tip = document.getElementById('chart-tip');
  let layout = { per: 1, rowPixels: 0, rows: 0 };

  function drawChart() {
    const n = shown.length;
    const per = n > kChartRows ? Math.ceil(n / kChartRows) : 1;
    const rowsDrawn = Math.ceil(n / per);
    const rowPixels = per > 1 ? 1 : Math.max(1, Math.min(kMaxRowPixels,
                                                          Math.floor(kChartRows / Math.max(n, 1))));
    layout = { per: per, rowPixels: rowPixels, rows: rowsDrawn };
    canvas.dataset.rowPixels = rowPixels;  // for tests reading the chart
    canvas.dataset.filesPerRow = per;
    const width = rings.length * kCellWidth;
    const height = kTop + rowsDrawn * rowPixels;
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.max(1, Math.round(width * ratio));
    canvas.height = Math.max(1, Math.round(height * ratio));
    canvas.style.width = width + 'px';
    canvas.style.height = height + 'px';
    const context = canvas.getContext('2d');
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    context.fillStyle = '#fff';
    context.fillRect(0, 0, width, height);
    context.fillStyle = '#333';
    context.font = '11px sans-serif';
    context.textAlign = 'center';
    rings.forEach((ring, c) => context.fillText(String(ring[0]), (c + 0.5) * kCellWidth, 13));
    const gap = rowPixels >= 4 ? 1 : 0;
    for (let r = 0; r < rowsDrawn; ++r) {
      const group = shown.slice(r * per, (r + 1) * per);
      for (let c = 0; c < rings.length; ++c) {
        let strongest = Infinity;
        group.forEach((k) => {
          const code = files[k][F.codes][c];
          if (code !== kNoCall) strongest = Math.min(strongest, codeIndex[code]);
        });
        context.fillStyle = isFinite(strongest) ? colours[strongest] : kNoCallColour;
        context.fillRect(c * kCellWidth, kTop + r * rowPixels, kCellWidth - 1,
                         rowPixels - gap);
      }
    }
    document.getElementById('chart-note').textContent = n === 0 ? 'No file shown.'
      : per === 1 ? 'One row per file shown, in the order of the table below; a click opens the file\u2019s page.'
        : 'Each row of pixels stands for up to ' + per + ' files, in the order of the table ' +
          'below, and shows the strongest call among them; a click shows the first of them ' +
          'in the table; filter the table to see fewer.';
  }

  function ringText(c) {
    const ring = rings[c];
    const range = isNumber(ring[1]) && isNumber(ring[2])
      ? ' (' + ring[1].toFixed(2) + '\u2013' + ring[2].toFixed(2) + ' \u00c5)' : '';
    return 'ring ' + ring[0] + range;
  }

  function pointed(event) {
    const box = canvas.getBoundingClientRect();
    const c = Math.floor((event.clientX - box.left) / kCellWidth);
    const r = Math.floor((event.clientY - box.top - kTop) / layout.rowPixels);
    if (c < 0 || c >= rings.length || r < 0 || r >= layout.rows) return null;
    return { c: c, group: shown.slice(r * layout.per, (r + 1) * layout.per),
             x: event.clientX - box.left, y: event.clientY - box.top };
  }

  canvas.addEventListener('mousemove', (event) => {
    const at = pointed(event);
    if (!at) { tip.style.display = 'none'; return; }
    let text;
    if (at.group.length === 1) {
      const f = files[at.group[0]];
      const code = f[F.codes][at.c];
      text = f[F.file] + '\n' + ringText(at.c) + ': ' +
        (code === kNoCall ? 'no call' : survey.calls[codeIndex[code]]);
    } else {
      const count = {};
      at.group.forEach((k) => {
        const code = files[k][F.codes][at.c];
        const name = code === kNoCall ? 'no call' : survey.calls[codeIndex[code]];
        count[name] = (count[name] || 0) + 1;
      });
      text = at.group.length + ' files, ' + ringText(at.c) + ':\n' +
        Object.keys(count).map((name) => count[name] + ' ' + name).join(', ');
    }
    tip.textContent = text;
    tip.style.left = (at.x + 14) + 'px';
    tip.style.top = (at.y + 10) + 'px';
    tip.style.display = 'block';
  });
  canvas.addEventListener('mouseleave', () => { tip.style.display = 'none'; });
  // A click opens the file's page, or for a row standing for several files
  // shows the first of them in the table.
  canvas.addEventListener('click', (event) => {
    const at = pointed(event);
    if (!at) return;
    if (at.group.length === 1 && kPageName.test(files[at.group[0]][F.page])) {
      window.location.href = files[at.group[0]][F.page];
      return;
    }
    const position = shown.indexOf(at.group[0]);
    state.first = Math.floor(position / kPageRows) * kPageRows;
    drawTable();
    rowOf(at.group[0]).scrollIntoView({ block: 'center' });
  });

  const legend = document.getElementById('call-legend');
  survey.calls.concat(['no call']).forEach((call, i) => {
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = i < colours.length ? colours[i] : kNoCallColour;
    legend.appendChild(swatch);
    legend.appendChild(document.createTextNode(' ' + call + ' '));
  });

  const buttons = Array.from(document.querySelectorAll('#counts .count'));
  buttons.forEach((button) => button.addEventListener('click', () => {
    state.filter = button.dataset.filter;
    state.first = 0;
    buttons.forEach((other) => other.setAttribute('aria-pressed', String(other === button)));
    apply();
  }));
  let typing = 0;
  document.getElementById('filter-text').addEventListener('input', (event) => {
    clearTimeout(typing);
    typing = setTimeout(() => {
      state.text = event.target.value.toLowerCase();
      state.first = 0;
      apply();
    }, files.length > 2000 ? 200 : 0);
  });

  document.getElementById('data-line').textContent =
    'hoarscan-report ' + survey.version + '; ' + files.length + ' files, ' + rings.length +
    ' rings';
  apply();
  // Ready once the first frame with the table and the chart is painted.
  requestAnimationFrame(() => setTimeout(() => {
    window.kestrinSurvey = { ready: true, renderMs: performance.now() };
  }, 0));
})();
