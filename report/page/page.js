// Draws the three charts of the report page from the report's JSON, and wires
// the copy button. Every string from the file reaches the page as text only: the
// charts show numbers and ring names made here.
(function () {
  'use strict';
  const report = JSON.parse(document.getElementById('report-data').textContent);
  const kShade = {
    ice: 'rgba(214, 39, 40, 0.45)',
    possible: 'rgba(255, 127, 14, 0.4)',
    other: 'rgba(127, 127, 127, 0.15)',
  };
  const kCallColour = { ice: '#c62828', possible: '#ef8a00' };
  const kMinObservations = 4;  // smaller bins take no part in the call
  const kFaint = 0.25;
  const kContextA = 0.5;  // how far on the low-resolution side of ring 1 the y axis looks, in A
  const kTickDs = [50, 30, 20, 15, 10, 8, 6, 5, 4.5, 4, 3.75, 3.5, 3.25, 3, 2.75, 2.5, 2.25,
    2, 1.9, 1.8, 1.7, 1.6, 1.5, 1.4, 1.3, 1.2, 1.1, 1, 0.95, 0.9, 0.85, 0.8];

  const isNumber = (value) => typeof value === 'number' && isFinite(value);
  const ringCall = {};
  report.rings.forEach((ring) => { ringCall[ring.ring] = ring.call; });
  const shadeOf = (call) => kShade[call] || kShade.other;

  // A bin sits at the middle of its range in 1/d; its d range is read from 1/d^2.
  const occupied = report.bins.filter((bin) => bin.size > 0 && isNumber(bin.start) &&
                                              isNumber(bin.end) && bin.start > 0);
  const x = occupied.map((bin) => (Math.sqrt(bin.start) + Math.sqrt(bin.end)) / 2);
  const format = (value, digits) => (isNumber(value) ? value.toFixed(digits) : 'none');
  const counted = occupied.map((bin) => bin.size >= kMinObservations);
  const opacity = counted.map((yes) => (yes ? 1 : kFaint));
  const hover = occupied.map((bin) => [
    format(1 / Math.sqrt(bin.start), 2), format(1 / Math.sqrt(bin.end), 2), bin.size,
    format(bin.score, 2),
    bin.ring ? 'ring ' + bin.ring + ' (' + ringCall[bin.ring] + ')' : 'outside the ice rings',
  ]);
  const hoverTemplate = 'd %{customdata[0]}–%{customdata[1]} Å<br>' +
    '%{customdata[2]} observations<br>score %{customdata[3]}<br>%{customdata[4]}<extra></extra>';

  const dMin = isNumber(report.data.d_min) ? report.data.d_min : report.resolution_limit;
  const xMax = 1.02 / dMin;

  // Ticks at round d values, no closer than a tenth of the axis.
  const tickvals = [];
  kTickDs.forEach((d) => {
    const position = 1 / d;
    if (position > xMax) return;
    if (tickvals.length && position - tickvals[tickvals.length - 1] < xMax / 10) return;
    tickvals.push(position);
  });
  const xaxis = {
    title: { text: 'resolution d (Å), on an axis in 1/d' },
    range: [0, xMax], tickvals: tickvals,
    ticktext: tickvals.map((position) => (+(1 / position).toFixed(2)) + ' Å'),
    zeroline: false, showgrid: true, gridcolor: '#eee',
  };

  const shapes = report.rings.map((ring) => ({
    type: 'rect', layer: 'below', xref: 'x', yref: 'paper',
    x0: 1 / ring.d_max, x1: 1 / ring.d_min, y0: 0, y1: 1,
    fillcolor: shadeOf(ring.call), line: { width: 0 },
    name: 'ring ' + ring.ring + ' ' + ring.call,
  }));
  // Every band within the axis carries its number; the called ones in bold.
  const centre = (ring) => (1 / ring.d_max + 1 / ring.d_min) / 2;
  const ringLabels = report.rings
    .filter((ring) => centre(ring) <= xMax)
    .map((ring) => {
      const called = ring.call === 'ice' || ring.call === 'possible';
      return {
        x: centre(ring), xref: 'x', y: 1, yref: 'paper', yanchor: 'top', showarrow: false,
        text: called ? '<b>' + ring.ring + '</b>' : String(ring.ring),
        font: { color: kCallColour[ring.call] || '#777', size: called ? 14 : 10 },
        called: called, chars: String(ring.ring).length,
      };
    });

  // Where rings crowd (high-resolution data: rings 20 to 25 lie within 0.05 1/A),
  // labels go to a second and third row, and those that still find no room are
  // left out, the called rings last; done again at each zoom and resize.
  const kLabelRows = 3;
  const kRowPixels = 14;
  const kLabelGap = 3;
  const placeLabels = (labels, element, rowSign) => {
    const drawn = element.layout && element.layout.xaxis && element.layout.xaxis.range;
    const range = drawn || [0, xMax];
    const plotWidth = Math.max(1, element.clientWidth - 90);  // the margins of layout()
    const pixels = plotWidth / (range[1] - range[0] || 1);
    const rows = [];
    for (let i = 0; i < kLabelRows; ++i) rows.push([]);
    const placed = labels.map((label) => Object.assign({}, label));
    const order = placed.map((label, i) => i)
      .sort((a, b) => (placed[b].called - placed[a].called) || placed[a].x - placed[b].x);
    order.forEach((i) => {
      const label = placed[i];
      const half = (label.chars * label.font.size * 0.62 + 2) / 2;
      const at = (label.x - range[0]) * pixels;
      const row = rows.findIndex((taken) => taken.every(([left, right]) =>
        at + half + kLabelGap <= left || at - half - kLabelGap >= right));
      label.visible = row >= 0;
      label.yshift = row > 0 ? rowSign * row * kRowPixels : 0;
      if (row < 0) return;
      rows[row].push([at - half, at + half]);
      // A bold label stands taller than a row.
      if (label.called && row + 1 < kLabelRows) rows[row + 1].push([at - half, at + half]);
    });
    return placed.map(({ called, chars, ...annotation }) => annotation);
  };

  // The low-resolution bins can reach many times the values near the rings; the
  // axis is set to the values from just below the first ring on, so the rings
  // stay readable. The autoscale button shows everything.
  const firstRing = report.rings.length ? report.rings[0].d_max : Infinity;
  const nearRings = (position) => position >= 1 / (firstRing + kContextA);
  const yRange = (series, extra) => {
    const seen = extra.slice();
    series.forEach((values) => values.forEach((value, i) => {
      if (isNumber(value) && nearRings(x[i]) && counted[i]) seen.push(value);
    }));
    if (!seen.length) return undefined;
    const low = Math.min(0, ...seen);
    const high = Math.max(...seen);
    const pad = 0.08 * (high - low || 1);
    return [low - pad, high + pad];
  };
  const layout = (yTitle, range) => ({
    xaxis: xaxis,
    yaxis: { title: { text: yTitle }, zeroline: true, zerolinecolor: '#bbb', range: range,
             autorange: range ? false : true },
    shapes: shapes, hovermode: 'closest',
    margin: { l: 70, r: 20, t: 36, b: 55 }, legend: { orientation: 'h', y: -0.18 },
    plot_bgcolor: '#fff',
  });
  const config = { displaylogo: false, responsive: true, showLink: false };

  const means = [
    {
      name: 'std_mean (observed)', x: x, y: occupied.map((bin) => bin.std_mean),
      type: 'scatter', mode: 'lines+markers', line: { color: '#1f4e9c', width: 1.5 },
      marker: { size: 4, opacity: opacity }, customdata: hover, hovertemplate: hoverTemplate,
    },
    {
      name: 'est_std_mean (expected from the ice-free neighbours)', x: x,
      y: occupied.map((bin) => bin.est_std_mean), type: 'scatter', mode: 'lines',
      line: { color: '#111', width: 2, dash: 'dash' }, customdata: hover,
      hovertemplate: hoverTemplate,
    },
  ];

  const barColour = occupied.map((bin) =>
    kCallColour[ringCall[bin.ring]] || (bin.ring ? '#8c8c8c' : '#5b7fbf'));
  const width = report.bin_width > 0 ? report.bin_width : undefined;
  const scores = [{
    name: 'bin score', x: x, y: occupied.map((bin) => bin.score), type: 'bar', width: width,
    marker: { color: barColour, opacity: opacity }, customdata: hover,
    hovertemplate: hoverTemplate,
  }];

  // The form of ice can move a call off the thresholds drawn: say so.
  const movedByForm = (ring) =>
    ring.form_supported || ring.form_contradicted || ring.strongest_rings_silent;
  const callReason = (ring) => ring.call +
    (ring.form_supported ? ' by the form of ice, short of ice on its own' : '') +
    (ring.form_contradicted ? ' by the form of ice, possible on its own' : '') +
    (ring.strongest_rings_silent ? ' by rings 1 to 3, ice on its own' : '');
  // One bar per judged ring, as wide as the ring; rings that could not be
  // judged get a label at zero instead.
  const judged = report.rings.filter((ring) => isNumber(ring.combined_z));
  const evidence = [{
    name: 'CombinedZ per ring', type: 'bar', x: judged.map(centre),
    y: judged.map((ring) => ring.combined_z),
    width: judged.map((ring) => 1 / ring.d_min - 1 / ring.d_max),
    marker: { color: judged.map((ring) => kCallColour[ring.call] || '#8c8c8c'),
              pattern: { shape: judged.map((ring) => (movedByForm(ring) ? '/' : '')),
                         fillmode: 'overlay', fgcolor: '#fff', solidity: 0.3 } },
    customdata: judged.map((ring) => [ring.ring, callReason(ring), format(ring.z, 2),
                                      format(ring.intensity_z, 2), format(ring.probability, 3)]),
    hovertemplate: 'ring %{customdata[0]} (%{customdata[1]})<br>CombinedZ %{y:.2f}<br>' +
      'Z %{customdata[2]}, IntensityZ %{customdata[3]}, P %{customdata[4]}<extra></extra>',
  }];
  const thresholdValues = [];
  (report.call_thresholds || []).forEach((threshold) => {
    thresholdValues.push(threshold.combined_z);
    evidence.push({
      name: threshold.call + ': ' + threshold.rule,
      x: [0, xMax], y: [threshold.combined_z, threshold.combined_z], type: 'scatter',
      mode: 'lines', line: { color: kCallColour[threshold.call] || '#333', width: 1.5,
                             dash: threshold.call === 'ice' ? 'dash' : 'dot' },
      hoverinfo: 'name',
    });
  });
  // A ring whose call the form of ice set, not its bar's height: hatched, and
  // a star on it with a legend entry of its own.
  const moved = judged.filter(movedByForm);
  if (moved.length) {
    evidence.push({
      name: 'call set by the form of ice, not by the bar (see the verdict): ' +
        moved.map((ring) => 'ring ' + ring.ring + ' ' + ring.call).join(', '),
      type: 'scatter', mode: 'markers', x: moved.map(centre),
      y: moved.map((ring) => ring.combined_z),
      marker: { symbol: 'star', size: 14, color: moved.map((ring) =>
        kCallColour[ring.call] || '#8c8c8c'), line: { color: '#222', width: 1 } },
      customdata: moved.map((ring) => [ring.ring, callReason(ring)]),
      hovertemplate: 'ring %{customdata[0]}: %{customdata[1]}<extra></extra>',
    });
  }
  const notJudged = report.rings
    .filter((ring) => ring.call === 'not judged' && centre(ring) <= xMax)
    .map((ring) => ({ x: centre(ring), xref: 'x', y: 0, yref: 'y', yanchor: 'bottom',
                      showarrow: false, text: 'n.j.', font: { color: '#555', size: 10 },
                      called: false, chars: 4 }));
  const evidenceValues = judged.map((ring) => ring.combined_z).concat(thresholdValues);
  const evidenceLayout = layout('CombinedZ', evidenceValues.length ? [
    Math.min(0, ...evidenceValues) - 0.5, Math.max(...evidenceValues) * 1.1 + 0.5] : undefined);

  // Unmerged input: one square per ring and image range, coloured by its call
  // as the survey page colours them; the basic bundle has no heatmap, so the
  // grid is a scatter of squares, and its legend is the page's own.
  const charts = [];
  const ranges = report.image_ranges || [];
  if (ranges.length && document.getElementById('chart-ranges')) {
    const kRangeColour = { ice: kCallColour.ice, possible: kCallColour.possible,
                           clean: '#a5d6a7', 'not judged': '#b7b1dc', 'not covered': '#e6e6e6' };
    const kRangeWords = { 'not covered': 'not covered (no reflection of the range in the ring)' };
    const byCall = {};
    Object.keys(kRangeColour).forEach((call) => { byCall[call] = []; });
    let lastRing = 1;
    ranges.forEach((range, index) => {
      (range.calls || []).forEach((call, ringIndex) => {
        if (!byCall[call]) return;
        byCall[call].push({ x: index, y: ringIndex + 1,
                            combined: (range.combined_z || [])[ringIndex], range: range });
        if (call !== 'not covered') lastRing = Math.max(lastRing, ringIndex + 1);
      });
    });
    const rangeName = (range) => range.first_image + '–' + range.last_image;
    const traces = Object.keys(byCall).map((call) => {
      const points = byCall[call].filter((point) => point.y <= lastRing);
      return {
        name: call, type: 'scatter', mode: 'markers', showlegend: false,
        x: points.map((point) => point.x), y: points.map((point) => point.y),
        marker: { symbol: 'square', size: 14, color: kRangeColour[call] },
        customdata: points.map((point) => [rangeName(point.range), format(point.combined, 2),
                                           point.range.observations]),
        hovertemplate: 'images %{customdata[0]} (%{customdata[2]} observations)<br>ring %{y}: ' +
          (kRangeWords[call] || call + ', CombinedZ %{customdata[1]}') + '<extra></extra>',
      };
    });
    const legend = document.getElementById('range-legend');
    const entries = Object.keys(kRangeColour).map((call) => [kRangeColour[call],
                                                              kRangeWords[call] || call]);
    if (ranges.some((range) => !(range.calls || []).length))
      entries.push(['#ffffff', 'no call (the range could not be analysed)']);
    entries.forEach(([colour, words], i) => {
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.style.background = colour;
      legend.appendChild(swatch);
      legend.appendChild(document.createTextNode(' ' + words + (i + 1 < entries.length ? ' ' : '')));
    });
    charts.push(Plotly.newPlot('chart-ranges', traces, {
      xaxis: { title: { text: 'images' }, tickvals: ranges.map((range, index) => index),
               ticktext: ranges.map(rangeName), range: [-0.5, ranges.length - 0.5],
               zeroline: false },
      yaxis: { title: { text: 'ring' }, range: [lastRing + 0.5, 0.5], dtick: 1, zeroline: false },
      hovermode: 'closest', margin: { l: 70, r: 20, t: 20, b: 55 }, showlegend: false,
      plot_bgcolor: '#fff',
    }, config));
  }

  // The ring labels of each bin chart, placed for its width, and placed again
  // when a zoom or a resize changes how many pixels the rings get.
  const labelled = [
    ['chart-means', layout('std_mean (mean / sd)', yRange([means[0].y, means[1].y], [])),
     [[ringLabels, -1]]],
    ['chart-scores', layout('score', yRange([scores[0].y], [])), [[ringLabels, -1]]],
    ['chart-evidence', evidenceLayout, [[ringLabels, -1], [notJudged, 1]]],
  ];
  const labelsFor = (element, sets) =>
    [].concat(...sets.map(([labels, rowSign]) => placeLabels(labels, element, rowSign)));
  const keepLabelsApart = (element, sets) => {
    const again = () => Plotly.relayout(element, { annotations: labelsFor(element, sets) });
    element.on('plotly_relayout', (change) => {
      if (Object.keys(change).some((key) => key.startsWith('xaxis') || key === 'autosize'))
        again();
    });
    let pending = 0;
    window.addEventListener('resize', () => {
      clearTimeout(pending);
      pending = setTimeout(again, 150);
    });
  };
  const traceSets = { 'chart-means': means, 'chart-scores': scores, 'chart-evidence': evidence };
  labelled.forEach(([id, chartLayout, sets]) => {
    const element = document.getElementById(id);
    chartLayout.annotations = labelsFor(element, sets);
    charts.push(Plotly.newPlot(element, traceSets[id], chartLayout, config)
      .then(() => keepLabelsApart(element, sets)));
  });

  window.kestrinPage = { ready: false };
  Promise.all(charts).then(() => {
    window.kestrinPage = { ready: true, renderMs: performance.now() };
  }, (error) => {
    window.kestrinPage = { ready: false, error: String(error) };
    console.error(error);
  });

  const button = document.getElementById('copy-xds');
  if (button) {
    button.addEventListener('click', () => {
      const lines = document.getElementById('xds-lines');
      const status = document.getElementById('copy-status');
      const fallback = () => {
        const range = document.createRange();
        range.selectNodeContents(lines);
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
        return document.execCommand('copy');
      };
      const done = (copied) => { status.textContent = copied ? 'copied' : 'selected: press Ctrl+C'; };
      if (navigator.clipboard && window.isSecureContext) {
        navigator.clipboard.writeText(lines.textContent).then(() => done(true),
                                                              () => done(fallback()));
      } else {
        done(fallback());
      }
    });
  }
})();
