// The report of one fcs-host run, or of a series: draws the run's
// results.json, summary.txt and CSV files (a series' series.json and CSV
// files), which fcs-host embeds in the page as they were written. It
// computes no result of its own: every number shown is one of those files'.
"use strict";

(function () {
  const data = JSON.parse(document.getElementById("fcs-data").textContent);
  const results = data.results || {};
  const main = document.getElementById("report");
  const plots = {};
  window.fcsReport = {data, plots};  // for a look from the browser's console, and for the tests

  // ---- small helpers -------------------------------------------------------

  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null) continue;
      if (key === "class") node.className = value;
      else node.setAttribute(key, value);
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  // CSV text with a header line: {column: [numbers, null where empty]}.
  function parseCsv(text) {
    if (!text) return null;
    const lines = text.split("\n").filter((line) => line.length > 0);
    const names = lines[0].split(",");
    const columns = Object.fromEntries(names.map((name) => [name, new Array(lines.length - 1)]));
    for (let i = 1; i < lines.length; i++) {
      const cells = lines[i].split(",");
      names.forEach((name, j) => {
        columns[name][i - 1] = cells[j] === undefined || cells[j] === "" ? null : Number(cells[j]);
      });
    }
    return columns;
  }

  // A time in ns shown in the unit of its magnitude, for axes and hover.
  function timeText(ns, digits = 3) {
    if (ns === null || ns === undefined || !isFinite(ns)) return "–";
    const a = Math.abs(ns);
    const [scale, unit] = a >= 1e9 ? [1e9, "s"] : a >= 1e6 ? [1e6, "ms"] : a >= 1e3 ? [1e3, "µs"] : [1, "ns"];
    return `${+(ns / scale).toPrecision(digits)} ${unit}`;
  }

  function numberText(value, digits = 4) {
    if (value === null || value === undefined) return "–";
    if (typeof value !== "number") return String(value);
    if (Number.isInteger(value)) return value.toLocaleString("en-US");
    return String(+value.toPrecision(digits));
  }

  // Where a results.json value is shown as it is, the cell carries it whole.
  function valueCell(value, shown) {
    return el("td", {"data-value": value === null ? "null" : JSON.stringify(value)}, shown ?? numberText(value));
  }

  function table(headings, rows, attributes) {
    return el("table", attributes, el("thead", {}, el("tr", {}, headings.map((h) => el("th", {}, h)))),
              el("tbody", {}, rows));
  }

  // A two-column table of a results.json section: key, value.
  function fieldTable(section, labels, path) {
    const rows = [];
    for (const [key, value] of Object.entries(section || {})) {
      if (value !== null && typeof value === "object" && !Array.isArray(value)) {
        rows.push(el("tr", {class: "group"}, el("th", {colspan: 2}, labels[key] || key)));
        for (const [inner, innerValue] of Object.entries(value))
          rows.push(el("tr", {"data-field": `${path}.${key}.${inner}`}, el("th", {}, labels[inner] || inner),
                       valueCell(innerValue, shownField(inner, innerValue))));
        continue;
      }
      rows.push(el("tr", {"data-field": `${path}.${key}`}, el("th", {}, labels[key] || key),
                   valueCell(value, shownField(key, value))));
    }
    return el("table", {class: "fields"}, el("tbody", {}, rows));
  }

  function shownField(key, value) {
    if (typeof value === "boolean") return value ? "yes" : "no";
    if (typeof value === "number" && /_ns$/.test(key)) return `${timeText(value, 4)} (${numberText(value, 10)} ns)`;
    if (Array.isArray(value)) return value.length ? value.map((v) => JSON.stringify(v)).join(", ") : "none";
    return numberText(value, 6);
  }

  function section(title, id, ...children) {
    const body = el("section", {id}, el("h2", {}, title), children);
    main.append(body);
    return body;
  }

  // ---- plots ---------------------------------------------------------------

  const colours = {
    g: "#1f77b4", outside: "#8c8c8c", fit: "#d62728", library: "#2ca02c", residual: "#1f77b4",
    histogram: "#9467bd", trace: "#ff7f0e", marker: "#444", noPairs: "#d62728",
  };

  function plotWidth(holder) {
    return Math.max(320, Math.floor(holder.getBoundingClientRect().width));
  }

  // Zoom with the mouse wheel around the cursor, and shift + drag to pan, on
  // the horizontal axis (in log space where the axis is logarithmic);
  // uPlot itself zooms on a drag and resets on a double click.
  function wheelAndPan(u) {
    const log = u.scales.x.distr === 3;
    const toAxis = (v) => (log ? Math.log10(v) : v);
    const fromAxis = (v) => (log ? 10 ** v : v);
    u.over.addEventListener("wheel", (event) => {
      event.preventDefault();
      const rect = u.over.getBoundingClientRect();
      const at = toAxis(u.posToVal(event.clientX - rect.left, "x"));
      const lo = toAxis(u.scales.x.min), hi = toAxis(u.scales.x.max);
      const factor = event.deltaY < 0 ? 0.8 : 1.25;
      u.setScale("x", {min: fromAxis(at - (at - lo) * factor), max: fromAxis(at + (hi - at) * factor)});
    }, {passive: false});
    let pan = null;
    u.over.addEventListener("mousedown", (event) => {
      if (!event.shiftKey) return;
      event.stopPropagation();  // no selection box
      pan = {x: event.clientX, lo: toAxis(u.scales.x.min), hi: toAxis(u.scales.x.max)};
    }, true);
    window.addEventListener("mousemove", (event) => {
      if (!pan) return;
      const shift = ((event.clientX - pan.x) / u.over.getBoundingClientRect().width) * (pan.hi - pan.lo);
      u.setScale("x", {min: fromAxis(pan.lo - shift), max: fromAxis(pan.hi - shift)});
    });
    window.addEventListener("mouseup", () => { pan = null; });
  }

  // Plots that share their lag axis follow each other's zoom.
  const lagGroup = [];
  function syncLag(self) {
    for (const other of lagGroup) {
      if (other === self || other.following) continue;
      if (other.scales.x.min === self.scales.x.min && other.scales.x.max === self.scales.x.max) continue;
      other.following = true;
      other.setScale("x", {min: self.scales.x.min, max: self.scales.x.max});
      other.following = false;
    }
  }

  function makePlot(name, holder, options, columns) {
    const opts = Object.assign({width: plotWidth(holder), height: 320}, options);
    const u = new uPlot(opts, columns, holder);
    plots[name] = u;
    return u;
  }

  window.addEventListener("resize", () => {
    for (const u of Object.values(plots)) u.setSize({width: plotWidth(u.root.parentNode), height: u.height});
  });

  // Draws, in canvas pixels, vertical error bars of the shown point series
  // that have errors, markers at the top edge for points above the range,
  // and crosses at the bottom edge at lags without pairs.
  function correlationMarks(errors, noPairs) {
    return (u) => {
      const ctx = u.ctx;
      const {top, height} = u.bbox;
      const ratio = devicePixelRatio || 1;
      ctx.save();
      ctx.lineWidth = ratio;
      ctx.setLineDash([]);  // not the dash of the last curve drawn
      const xs = u.data[0];
      for (const [index, se] of errors) {
        if (!u.series[index].show) continue;
        const below = [];
        const ys = u.data[index];
        ctx.strokeStyle = u.series[index].stroke();
        ctx.fillStyle = u.series[index].stroke();
        ctx.beginPath();
        const above = [];
        for (let i = 0; i < xs.length; i++) {
          if (ys[i] === null || xs[i] < u.scales.x.min || xs[i] > u.scales.x.max) continue;
          const x = u.valToPos(xs[i], "x", true);
          if (ys[i] > u.scales.y.max) { above.push(x); continue; }
          if (ys[i] < u.scales.y.min) { below.push(x); continue; }
          if (!se) continue;
          const y1 = Math.max(top, Math.min(top + height, u.valToPos(ys[i] - se[i], "y", true)));
          const y2 = Math.max(top, Math.min(top + height, u.valToPos(ys[i] + se[i], "y", true)));
          ctx.moveTo(x, y1);
          ctx.lineTo(x, y2);
        }
        ctx.stroke();
        for (const x of above) {  // a triangle pointing up at the top edge
          ctx.beginPath();
          ctx.moveTo(x, top + 1 * ratio);
          ctx.lineTo(x - 4 * ratio, top + 8 * ratio);
          ctx.lineTo(x + 4 * ratio, top + 8 * ratio);
          ctx.closePath();
          ctx.fill();
        }
        for (const x of below) {  // and pointing down at the bottom edge
          ctx.beginPath();
          ctx.moveTo(x, top + height - 1 * ratio);
          ctx.lineTo(x - 4 * ratio, top + height - 8 * ratio);
          ctx.lineTo(x + 4 * ratio, top + height - 8 * ratio);
          ctx.closePath();
          ctx.fill();
        }
      }
      ctx.strokeStyle = colours.noPairs;
      ctx.lineWidth = 1.5 * ratio;
      ctx.beginPath();
      for (const lag of noPairs) {
        if (lag < u.scales.x.min || lag > u.scales.x.max) continue;
        const x = u.valToPos(lag, "x", true), y = top + height - 6 * ratio, r = 4 * ratio;
        ctx.moveTo(x - r, y - r); ctx.lineTo(x + r, y + r);
        ctx.moveTo(x - r, y + r); ctx.lineTo(x + r, y - r);
      }
      ctx.stroke();
      ctx.restore();
    };
  }

  // The lag axis: a grid line and a label at every decade, and at 2 and 5
  // times it when less than two decades are shown.
  const lagAxis = {
    label: "lag",
    splits: (u, axis, min, max) => {
      const steps = Math.log10(max / min) < 2 ? [1, 2, 5] : [1];
      const out = [];
      for (let e = Math.floor(Math.log10(min)); e <= Math.ceil(Math.log10(max)); e++)
        for (const s of steps) {
          const v = s * 10 ** e;
          if (v >= min && v <= max) out.push(v);
        }
      return out;
    },
    values: (u, splits) => splits.map((v) => timeText(v)),
    filter: (u, splits) => splits,  // every split labelled: they are chosen above
  };
  // The whole lags, a little padded, when the view is reset; any zoom as
  // asked. `view.x` keeps the range, for the vertical range that follows it
  // (uPlot ranges the lag axis before the others).
  function lagRange(lags, view) {
    const first = lags[0], last = lags[lags.length - 1];
    return (u, min, max) => (view.x = min === first && max === last ? [first / 1.3, last * 1.3] : [min, max]);
  }
  const lagSeries = {label: "lag", value: (u, v) => timeText(v, 4)};

  function pointSeries(label, colour, extra) {
    return Object.assign({
      label, stroke: colour, fill: colour, width: 0, paths: () => null,
      points: {show: true, size: 6, stroke: colour, fill: colour},
      value: (u, v) => numberText(v, 4),
    }, extra);
  }

  function correlationPlots(averaged) {
    const body = section("Correlation", "correlation");
    const primary = results.physical_fits?.find((f) => f.model === results.primary_model);
    const n = averaged.lag_ns.length;
    const lags = averaged.lag_ns;
    const inFit = averaged.in_fit.map((v) => v === 1);
    const gIn = averaged.g.map((g, i) => (inFit[i] ? g : null));
    const gOut = averaged.g.map((g, i) => (inFit[i] ? null : g));
    const fitIn = averaged.fit.map((f, i) => (inFit[i] ? f : null));
    const fitOut = averaged.fit.map((f, i) => (inFit[i] ? null : f));
    const noPairs = lags.filter((_, i) => averaged.no_pairs[i] === 1);
    const fitted = [];
    for (let i = 0; i < n; i++) if (inFit[i] && averaged.g[i] !== null) fitted.push(i);
    const caption = el("p", {class: "caption"});
    const title = primary?.done
      ? `${primary.title}: tD = ${primary.parameters.tD_ns.text.split(" (")[0]}, N = ${primary.parameters.N.text.split(" (")[0]}`
      : "no physical fit";
    caption.append(
      `Normalized correlation G averaged over quasi-logarithmic lag bins, ± its standard error from ${results.correlator?.segments} segments; `,
      `${title}. `,
      noPairs.length ? `Crosses at the bottom: ${noPairs.length} bins without pairs (dead time). ` : "",
      "Triangles at the edges: points beyond the vertical range. ",
      el("span", {class: "hint"}, "Drag to zoom the lags, wheel to zoom, shift + drag to pan, double click to reset; click a legend entry to show or hide its curve."));
    body.append(caption);

    // The vertical range: the fitted points in view with their errors and
    // the fit, as the figure draws them (or every point in view, when asked).
    let allPoints = false;
    const view = {x: null};
    const range = () => {
      const inView = (i) => !view.x || (lags[i] >= view.x[0] && lags[i] <= view.x[1]);
      let chosen = fitted.filter(inView);
      if (allPoints || chosen.length === 0) chosen = lags.map((_, i) => i).filter((i) => averaged.g[i] !== null && inView(i));
      // The whole curve is drawn down to 0; a zoom shows its points alone.
      const whole = !view.x || (view.x[0] <= lags[0] && view.x[1] >= lags[lags.length - 1]);
      let a = whole ? 0 : Infinity, b = whole ? 0 : -Infinity;
      for (const i of chosen) {
        a = Math.min(a, averaged.g[i] - averaged.g_se[i], averaged.fit[i] ?? Infinity);
        b = Math.max(b, averaged.g[i] + averaged.g_se[i], averaged.fit[i] ?? -Infinity);
      }
      if (!(b > a)) [a, b] = b === a ? [a - 1, b + 1] : [0, 1];
      const pad = 0.08 * (b - a);
      return [a - pad, b + pad];
    };
    const toggle = el("label", {class: "toggle"}, el("input", {type: "checkbox", id: "all-points"}), " vertical range: every point");
    body.append(toggle);
    const holder = el("div", {class: "plot", id: "plot-correlation"});
    const residualHolder = el("div", {class: "plot", id: "plot-residuals"});
    body.append(holder, residualHolder);

    const syncKey = "lag";
    const series = [
      lagSeries,
      pointSeries("G, fitted bins", colours.g),
      pointSeries("G, outside the fit", colours.outside),
      {label: primary?.done ? `physical fit (${primary.title})` : "physical fit", stroke: colours.fit, width: 2,
       value: (u, v) => numberText(v, 4), points: {show: false}},
      {label: "fit extended", stroke: colours.fit, width: 1, dash: [4, 4], value: (u, v) => numberText(v, 4),
       points: {show: false}},
      {label: "libraries' fit (fitRealDromilt)", stroke: colours.library, width: 1.5, dash: [8, 4], show: false,
       value: (u, v) => numberText(v, 4), points: {show: false}},
    ];
    const u = makePlot("correlation", holder, {
      title: "normalized correlation",
      scales: {x: {time: false, distr: 3, range: lagRange(lags, view)}, y: {range}},
      axes: [lagAxis, {label: "G", size: 60}],
      series,
      cursor: {sync: {key: syncKey}, drag: {x: true, y: false}},
      hooks: {
        draw: [correlationMarks([[1, averaged.g_se], [2, averaged.g_se]], noPairs)],
        setScale: [(self, key) => { if (key === "x") syncLag(self); }],
      },
    }, [lags, gIn, gOut, fitIn, fitOut, averaged.library_fit]);
    lagGroup.push(u);
    wheelAndPan(u);
    toggle.querySelector("input").addEventListener("change", (event) => {
      allPoints = event.target.checked;
      u.setScale("y", {min: u.scales.y.min, max: u.scales.y.max});  // the range function decides
      u.redraw();
    });

    const resIn = averaged.residual.map((r, i) => (inFit[i] ? r : null));
    // The fitted bins' residuals set the range, at least ±4; the others
    // beyond it are marked at its edges.
    const residualLimit = 1.1 * Math.max(4 / 1.1, ...resIn.filter((v) => v !== null).map(Math.abs));
    const resOut = averaged.residual.map((r, i) => (inFit[i] ? null : r));
    const r = makePlot("residuals", residualHolder, {
      title: "weighted residuals of the physical fit, (G − fit) / error",
      height: 200,
      scales: {x: {time: false, distr: 3, range: lagRange(lags, {})}, y: {range: () => [-residualLimit, residualLimit]}},
      axes: [lagAxis, {label: "(G − fit) / error", size: 60}],
      series: [lagSeries, pointSeries("fitted bins", colours.residual), pointSeries("outside the fit", colours.outside)],
      cursor: {sync: {key: syncKey}, drag: {x: true, y: false}},
      hooks: {
        draw: [correlationMarks([[1, null], [2, null]], []), (self) => {  // the zero line and ±2
          const ctx = self.ctx;
          ctx.save();
          ctx.lineWidth = devicePixelRatio || 1;
          for (const [level, dash] of [[0, []], [2, [3, 3]], [-2, [3, 3]]]) {
            const y = self.valToPos(level, "y", true);
            ctx.strokeStyle = "#888";
            ctx.setLineDash(dash);
            ctx.beginPath();
            ctx.moveTo(self.bbox.left, y);
            ctx.lineTo(self.bbox.left + self.bbox.width, y);
            ctx.stroke();
          }
          ctx.restore();
        }],
        setScale: [(self, key) => { if (key === "x") syncLag(self); }],
      },
    }, [lags, resIn, resOut]);
    lagGroup.push(r);
    wheelAndPan(r);
  }

  function histogramPlot(histogram, holder) {
    const counts = histogram.count.map((c) => (c > 0 ? c : null));  // a log axis shows no zero
    makePlot("histogram", holder, {
      title: "inter-photon time histogram",
      height: 280,
      scales: {x: {time: false}, y: {distr: 3}},
      axes: [{label: "inter-photon time", values: (u, splits) => splits.map((v) => timeText(v))},
             {label: "count per bin", size: 60}],
      series: [{label: "inter-photon time", value: (u, v) => timeText(v, 4)},
               {label: "count", stroke: colours.histogram, fill: colours.histogram + "55", width: 1,
                paths: uPlot.paths.stepped({align: 1}), value: (u, v) => numberText(v), points: {show: false}}],
      cursor: {drag: {x: true, y: false}},
    }, [histogram.ipt_ns, counts]);
    wheelAndPan(plots.histogram);
  }

  function tracePlot(trace, holder) {
    const step = trace.time_s.length > 1 ? trace.time_s[1] - trace.time_s[0] : null;
    const pooled = data.trace_bins_pooled > 1 ? `; ${data.trace_bins_pooled} bins of trace.csv each` : "";
    makePlot("trace", holder, {
      title: step ? `time trace (photons per bin of ${timeText(step * 1e9, 4)}${pooled})` : "time trace",
      height: 280,
      scales: {x: {time: false}},
      axes: [{label: "time (s)"}, {label: "photons per bin", size: 60}],
      series: [{label: "time", value: (u, v) => `${numberText(v, 6)} s`},
               {label: "photons", stroke: colours.trace, width: 1, value: (u, v) => numberText(v),
                points: {show: false}}],
      cursor: {drag: {x: true, y: false}},
    }, [trace.time_s, trace.photons]);
    wheelAndPan(plots.trace);
  }

  // ---- the page ------------------------------------------------------------

  function header() {
    const input = results.input || {};
    const primary = results.physical_fits?.find((f) => f.model === results.primary_model);
    const facts = [
      input.format && `${input.format}${input.record_type && input.record_type !== input.format ? `, ${input.record_type}` : ""}`,
      input.photons !== undefined && `${numberText(input.photons)} photons`,
      input.duration_s !== undefined && `${numberText(input.duration_s, 4)} s`,
      input.count_rate_hz !== undefined && `${numberText(input.count_rate_hz / 1e3, 4)} kHz`,
    ].filter(Boolean);
    main.append(el("header", {},
      el("h1", {}, "FCS report: ", el("span", {class: "file"}, input.file ?? "")),
      el("p", {class: "facts"}, facts.join(" · ")),
      primary?.done ? el("p", {class: "headline"},
        el("span", {}, `${primary.title}: `),
        Object.entries(primary.parameters).filter(([key]) => key === "tD_ns" || key === "N").map(([key, p]) =>
          el("span", {class: "headline-value"}, `${key === "tD_ns" ? "tD" : "N"} = ${p.text.split(" (")[0]}`)))
        : null));
    if (results.warnings?.length)
      main.append(el("div", {class: "warnings", id: "warnings"}, el("h2", {}, "Warnings"),
                     el("ul", {}, results.warnings.map((w) => el("li", {}, w)))));
  }

  const parameterNames = {
    tD_ns: "diffusion time tD", N: "molecules N", G_inf: "offset G∞", kappa: "structure factor κ",
    T: "triplet fraction T", tauT_ns: "triplet time τT",
  };

  function parameterTable(fit) {
    const rows = Object.entries(fit.parameters || {}).map(([key, p]) => {
      const state = p.fixed ? "fixed" : p.at_bound ? "at its bound" : p.not_determined ? "not determined" : "";
      const time = /_ns$/.test(key);
      const shown = (v) => (v === null ? "–" : time ? timeText(v, 4) : numberText(v, 4));
      return el("tr", {"data-model": fit.model, "data-parameter": key},
        el("th", {}, parameterNames[key] || key),
        el("td", {class: "text"}, p.text),
        valueCell(p.value, shown(p.value)), valueCell(p.error, shown(p.error)),
        valueCell(p.error_jackknife, shown(p.error_jackknife)), valueCell(p.error_covariance, shown(p.error_covariance)),
        el("td", {}, state));
    });
    return table(["parameter", "as the summary writes it", "value", "error (reported)", "jackknife", "covariance", ""],
                 rows, {class: "parameters", "data-model": fit.model});
  }

  function fitSection() {
    const fits = results.physical_fits || [];
    const primary = fits.find((f) => f.model === results.primary_model);
    const body = section("Fit", "fit");
    const range = results.fit_range || {};
    if (range.first_lag_ns !== undefined)
      body.append(el("p", {}, `Fitted lags ${timeText(range.first_lag_ns)} to ${timeText(range.last_lag_ns)}`,
        range.start_given ? " (start given with --fit-min)" : range.start_reason ? `; the start is ${range.start_reason}` : "",
        range.start_warning ? el("strong", {class: "warning"}, ` ${range.start_warning}`) : "", "."));
    if (primary) {
      body.append(el("h3", {}, `${primary.title}${fits.length > 1 ? " (reported)" : ""}`));
      if (!primary.done) body.append(el("p", {class: "warning"}, primary.problem || "the fit did not run"));
      else {
        body.append(parameterTable(primary));
        body.append(el("p", {class: "caption"}, `The reported error is the ${primary.error_reported === "jackknife"
          ? "jackknife over the segments, which follows the scatter between independent measurements"
          : "covariance error of the weighted fit (the jackknife failed)"}. ${primary.points} points, `,
          `${primary.parameters_fitted} parameters, reduced χ² ${numberText(primary.reduced_chi2, 3)}, AICc ${numberText(primary.aicc, 4)}.`));
      }
    }
    if (fits.length > 1) {
      body.append(el("h3", {}, "Model comparison"));
      const rows = fits.map((f) => el("tr", {"data-model": f.model, class: f.best_supported ? "best" : ""},
        el("th", {}, f.title),
        el("td", {}, f.done ? f.parameters.tD_ns.text.split(" (")[0] : "–"),
        el("td", {}, f.done ? f.parameters.N.text.split(" (")[0] : "–"),
        el("td", {}, f.done ? Object.entries(f.parameters).filter(([k]) => !["tD_ns", "N", "G_inf"].includes(k))
          .map(([k, p]) => `${parameterNames[k] || k}: ${p.not_determined ? "not determined" : p.text.replace(/ \(covariance[^)]*\)$/, "")}`).join("; ") : f.problem || "not done"),
        valueCell(f.reduced_chi2, numberText(f.reduced_chi2, 3)),
        valueCell(f.aicc, numberText(f.aicc, 4)),
        el("td", {}, f.best_supported ? "best supported" : "")));
      body.append(table(["model", "tD", "N", "other parameters", "reduced χ²", "AICc", ""], rows, {class: "models"}));
      body.append(el("p", {class: "caption"}, "AICc = χ² + 2k + 2k(k+1)/(n−k−1) for k parameters and n points; the lowest is best supported, and a model more than 10 above it has little support."));
      for (const f of fits) if (f !== primary && f.done) {
        const details = el("details", {}, el("summary", {}, `${f.title}: every parameter`), parameterTable(f));
        body.append(details);
      }
    }
    const library = results.library_fit;
    if (library) {
      body.append(el("h3", {}, "The libraries' own fit"));
      body.append(fieldTable(library, {
        source: "source", iterations_limit: "iterations at most", amplitude_pairs: "amplitude (pairs)",
        characteristic_lag_ns: "characteristic lag", square_root_factor: "square-root factor",
        offset_pairs: "offset (pairs)", mean_squared_error: "mean squared error",
        readable_as_3d_model: "readable as the 3D model", not_readable_because: "not readable because",
      }, "library_fit"));
    }
  }

  function photonSection(histogram, trace) {
    if (!histogram && !trace) return;
    const body = section("Photons", "photons");
    const row = el("div", {class: "plot-row"});
    body.append(row);
    if (histogram) { const h = el("div", {class: "plot", id: "plot-histogram"}); row.append(h); histogramPlot(histogram, h); }
    if (trace) { const t = el("div", {class: "plot", id: "plot-trace"}); row.append(t); tracePlot(trace, t); }
  }

  function artefactSection() {
    const artefacts = results.artefacts;
    if (!artefacts) return;
    const body = section("Detector artefacts", "artefacts");
    const dead = artefacts.dead_time || {};
    body.append(el("p", {}, dead.lags_without_pairs
      ? `Dead time: the first ${dead.lags_without_pairs} lags (to ${timeText(dead.lags_without_pairs_ns)}) hold no pairs; the shortest inter-photon time is ${dead.shortest_inter_photon_time_ticks} ticks.`
      : "Dead time: every lag holds pairs."));
    const excess = artefacts.short_lag_excess || {};
    const found = excess.over_probe_fit?.found;
    body.append(el("p", {}, !excess.looked_for ? "Excess at short lags: not looked for." : found
      ? `Excess at short lags: ${timeText(excess.over_probe_fit.first_lag_ns)} to ${timeText(excess.over_probe_fit.last_lag_ns)} above the model fitted from ${timeText(excess.probe_start_ns)}, most at ${timeText(excess.over_probe_fit.peak_lag_ns)}${excess.likely_cause ? `, as ${excess.likely_cause} shows` : ""}.`
      : "Excess at short lags: none found."));
    body.append(el("details", {}, el("summary", {}, "every field"), fieldTable(artefacts, {}, "artefacts")));
  }

  const known = new Set(["program", "warnings", "input", "correlator", "library_fit", "fit_range", "artefacts",
                         "primary_model", "physical_fits"]);

  function inputSection() {
    const body = section("Input and settings", "input");
    const row = el("div", {class: "table-row"});
    body.append(row);
    row.append(el("div", {}, el("h3", {}, "Input"), fieldTable(results.input, {}, "input")));
    row.append(el("div", {}, el("h3", {}, "Correlator"), fieldTable(results.correlator, {}, "correlator"),
                  el("h3", {}, "Fit range"), fieldTable(results.fit_range, {}, "fit_range")));
    // Sections this page does not know are shown as they are.
    for (const [key, value] of Object.entries(results)) {
      if (known.has(key)) continue;
      body.append(el("h3", {}, key));
      body.append(value !== null && typeof value === "object" && !Array.isArray(value)
        ? fieldTable(value, {}, key) : el("pre", {}, JSON.stringify(value, null, 1)));
    }
    if (data.summary)
      body.append(el("details", {id: "summary"}, el("summary", {}, "summary.txt: the program's report"),
                     el("pre", {}, data.summary)));
  }


  // ---- a series: the files, their curves, the pooled and the global fits --

  // A table whose columns sort on a click of their heading (numbers as
  // numbers, empty cells last); each cell's sort key is its data-sort.
  function sortableTable(headings, rows, attributes) {
    const t = table(headings, rows, Object.assign({class: "sortable"}, attributes));
    const heads = [...t.querySelectorAll("thead th")];
    heads.forEach((th, column) => {
      th.setAttribute("role", "button");
      th.title = "sort";
      th.addEventListener("click", () => {
        const ascending = th.dataset.order !== "ascending";
        heads.forEach((h) => delete h.dataset.order);
        th.dataset.order = ascending ? "ascending" : "descending";
        const body = t.tBodies[0];
        const key = (row) => row.cells[column].dataset.sort ?? row.cells[column].textContent;
        const sorted = [...body.rows].sort((a, b) => {
          const x = key(a), y = key(b);
          if (x === "" || y === "") return x === y ? 0 : x === "" ? 1 : -1;
          const nx = Number(x), ny = Number(y);
          const order = !isNaN(nx) && !isNaN(ny) ? nx - ny : x.localeCompare(y);
          return ascending ? order : -order;
        });
        body.append(...sorted);
      });
    });
    return t;
  }

  function sortCell(value, shown, attributes) {
    return el("td", Object.assign({"data-sort": value === null || value === undefined ? "" : String(value)}, attributes),
              shown);
  }

  function seriesPage() {
    const s = data.series;
    const files = s.files || [];
    const withReport = new Set(data.file_reports || []);
    const done = files.filter((f) => f.status === "done").length;
    const pooledCount = files.filter((f) => f.pooled).length;
    const primary = s.pooled?.physical_fits?.find((f) => f.model === s.pooled.primary_model);
    main.append(el("header", {},
      el("h1", {}, "FCS series: ", el("span", {class: "file"}, data.folder ?? "")),
      el("p", {class: "facts"}, `${files.length} files, ${done} done, ${files.length - done} failed, ${pooledCount} pooled`),
      primary?.done ? el("p", {class: "headline"}, el("span", {}, `pooled, ${primary.title}: `),
        ["tD_ns", "N"].map((key) => el("span", {class: "headline-value"},
          `${key === "tD_ns" ? "tD" : "N"} = ${primary.parameters[key].text.split(" (")[0]}`))) : null));

    const body = section("Files", "files");
    body.append(el("p", {class: "caption"}, "Each file's own fit (its reported model). Click a heading to sort; a file's name opens its own report."));
    const rows = files.map((f) => {
      const fit = f.fit;
      const p = (key) => fit?.parameters?.[key];
      const link = withReport.has(f.folder)
        ? el("a", {href: `${encodeURIComponent(f.folder)}/report.html`}, f.folder) : f.folder;
      return el("tr", {"data-folder": f.folder, class: f.outlier ? "outlier" : f.status !== "done" ? "failed" : ""},
        sortCell(f.folder, link),
        sortCell(f.format ?? "", f.format ?? "–"),
        sortCell(f.photons, numberText(f.photons)),
        sortCell(f.count_rate_hz, f.count_rate_hz === undefined ? "–" : `${numberText(f.count_rate_hz / 1e3, 4)} kHz`),
        sortCell(p("tD_ns")?.value, p("tD_ns")?.text.split(" (")[0] ?? "–", {"data-value": JSON.stringify(p("tD_ns")?.value ?? null)}),
        sortCell(p("N")?.value, p("N")?.text.split(" (")[0] ?? "–", {"data-value": JSON.stringify(p("N")?.value ?? null)}),
        sortCell(fit?.reduced_chi2, fit ? numberText(fit.reduced_chi2, 3) : "–"),
        sortCell(f.pooled ? "yes" : "no", f.pooled ? "yes" : `no: ${f.not_pooled_because}`),
        sortCell(f.outlier ?? "", f.outlier ?? ""),
        sortCell(f.status, f.status === "done" ? "done" : `failed: ${f.message}`));
    });
    body.append(sortableTable(["file", "format", "photons", "count rate", "tD", "N", "reduced χ²", "pooled", "outlier", "status"],
                              rows, {id: "series-files"}));
    if (s.outlier_criterion) body.append(el("p", {class: "caption"}, `Outliers: ${s.outlier_criterion}.`));

    if (s.pooled) {
      const curves = section("Curves", "curves");
      const lags = s.pooled.lags.lag_ns;
      const averaged = parseCsv(data.csv["series_averaged.csv"]);
      curves.append(el("p", {class: "caption"}, `Every pooled file's averaged curve, the pooled curve ± its error (from ${s.pooled.errors}) and its fit. `,
        el("span", {class: "hint"}, "Drag to zoom the lags, wheel to zoom, shift + drag to pan, double click to reset; click a legend entry to show or hide a curve.")));
      const holder = el("div", {class: "plot", id: "plot-series"});
      curves.append(holder);
      const pooledFiles = files.filter((f) => f.pooled && f.curve);
      const palette = ["#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2", "#17becf", "#bcbd22"];
      const series = [lagSeries,
        ...pooledFiles.map((f, i) => ({label: f.folder, stroke: palette[i % palette.length] + "99", width: 1,
                                      value: (u, v) => numberText(v, 4), points: {show: false}})),
        pointSeries("pooled", "#222"),
        {label: primary?.done ? `pooled fit (${primary.title})` : "pooled fit", stroke: colours.fit, width: 2,
         value: (u, v) => numberText(v, 4), points: {show: false}}];
      const inFit = averaged ? averaged.in_fit.map((v) => v === 1) : lags.map(() => false);
      const fit = averaged ? averaged.fit.map((v, i) => (inFit[i] ? v : null)) : lags.map(() => null);
      const pooledIndex = pooledFiles.length + 1;
      const view = {x: null};
      makePlot("series", holder, {
        title: "normalized correlation of the files and of the pool",
        height: 380,
        scales: {x: {time: false, distr: 3, range: lagRange(lags, view)}},
        axes: [lagAxis, {label: "G", size: 60}],
        series,
        cursor: {drag: {x: true, y: false}},
        hooks: {draw: [correlationMarks([[pooledIndex, s.pooled.g_se]], [])]},
      }, [lags, ...pooledFiles.map((f) => f.curve.g), s.pooled.g, fit]);
      wheelAndPan(plots.series);

      const fits = section("Pooled fit", "pooled-fit");
      const range = s.pooled.fit_range || {};
      fits.append(el("p", {}, `${s.pooled.files.length} files pooled; fitted lags ${timeText(range.first_lag_ns)} to ${timeText(range.last_lag_ns)}`,
        range.start_reason ? `; the start is ${range.start_reason}` : "", "."));
      if (primary?.done) fits.append(parameterTable(primary));
      else if (primary) fits.append(el("p", {class: "warning"}, primary.problem || "not fitted"));
      const others = (s.pooled.physical_fits || []).filter((f) => f !== primary && f.done);
      for (const f of others)
        fits.append(el("details", {}, el("summary", {}, `${f.title}: every parameter`), parameterTable(f)));
    }

    const g = s.global_fit;
    if (g) {
      const global = section("Global fit", "global-fit");
      if (!g.done) global.append(el("p", {}, `Not done: ${g.problem}.`));
      else {
        global.append(el("p", {}, `${g.title}: shared by every pooled file, N and G∞ per file; errors: ${g.error_reported}. `,
          `${g.points} points, ${g.parameters_fitted} parameters, reduced χ² ${numberText(g.reduced_chi2, 3)}.`));
        const shown = (key, v) => (v === null || v === undefined ? "–" : /_ns$/.test(key) ? timeText(v, 4) : numberText(v, 4));
        global.append(table(["shared parameter", "value", "error (reported)", "jackknife", "covariance"],
          Object.entries(g.shared || {}).map(([key, p]) => el("tr", {"data-parameter": key},
            el("th", {}, parameterNames[key] || key), valueCell(p.value, shown(key, p.value)),
            valueCell(p.error, p.fixed ? "fixed" : shown(key, p.error)), valueCell(p.error_jackknife, shown(key, p.error_jackknife)),
            valueCell(p.error_covariance, shown(key, p.error_covariance)))), {class: "global-shared"}));
        global.append(sortableTable(["file", "N", "± (covariance)", "G∞", "± (covariance)"],
          (g.files || []).map((f) => el("tr", {"data-folder": f.folder}, sortCell(f.folder, f.folder),
            sortCell(f.N.value, numberText(f.N.value, 4)), sortCell(f.N.error_covariance, numberText(f.N.error_covariance, 2)),
            sortCell(f.G_inf.value, numberText(f.G_inf.value, 3)), sortCell(f.G_inf.error_covariance, numberText(f.G_inf.error_covariance, 2)))),
          {id: "global-files"}));
      }
    }
    if (s.options) {
      const settings = section("Settings", "settings");
      settings.append(el("p", {}, "Every file acquired with: ", el("code", {}, (s.options.length ? s.options : ["(no options)"]).join(" "))));
    }
  }

  function runPage() {
    header();
    const averaged = parseCsv(data.csv["correlation_averaged.csv"]);
    if (averaged) correlationPlots(averaged);
    fitSection();
    photonSection(parseCsv(data.csv["histogram.csv"]), parseCsv(data.csv["trace.csv"]));
    artefactSection();
    inputSection();
  }

  if (data.series) seriesPage();
  else runPage();
  main.append(el("footer", {}, data.series
    ? "Written by fcs-host series from its series.json, series.csv and series_averaged.csv. Plots by uPlot (MIT licence)."
    : "Written by fcs-host from the run's results.json, summary.txt and CSV files. Plots by uPlot (MIT licence)."));
  document.documentElement.dataset.ready = "1";
})();
