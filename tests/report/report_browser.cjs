// The reports of a demo run and of the real PT3 measurement, opened from disk
// in headless Chromium (Debian's, driven by playwright-core): no console
// error and no request beyond the file itself, every plot drawn (its plot
// area, screenshot, holds the colours of its curves), the parameter tables
// show results.json's values, a drag on the lag axis zooms both lag plots, the
// wheel zooms, a click on a legend entry hides its curve, and hovering shows
// values; and the report of a series of two simulated files.
//   node report_browser.cjs FCS_HOST LIB_DIR REAL_PT3 NPM_DIR CHROMIUM
"use strict";
const assert = require("node:assert/strict");
const {execFileSync} = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {createRequire} = require("node:module");

const [host, libDir, realFile, npmDir, chromiumPath] = process.argv.slice(2);
if (!chromiumPath) {
  console.error("usage: node report_browser.cjs FCS_HOST LIB_DIR REAL_PT3 NPM_DIR CHROMIUM");
  process.exit(2);
}
for (const [what, file] of [["chromium", chromiumPath], ["fcs-host", host]])
  if (!fs.existsSync(file)) throw new Error(`${what} is missing: ${file} (tools/install-deps.sh installs it)`);
const {chromium} = createRequire(path.join(npmDir, "package.json"))("playwright-core");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "fcs-report-test-"));
const plotNames = ["correlation", "residuals", "histogram", "trace"];

function run(args) {
  execFileSync(host, [...args, "--lib-dir", libDir], {cwd: work, stdio: ["ignore", "ignore", "inherit"], timeout: 900000});  // ASan builds are slow
}

// Pixels of the plot area whose colour is not a grey (grid, axes, page).
async function colouredPixels(page, name) {
  const box = await page.evaluate((n) => {
    const r = window.fcsReport.plots[n].over.getBoundingClientRect();
    return {x: r.x + window.scrollX, y: r.y + window.scrollY, width: r.width, height: r.height};
  }, name);
  const png = await page.screenshot({clip: box, fullPage: true});
  fs.writeFileSync(path.join(work, `${name}.png`), png);
  return page.evaluate(async (b64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${b64}`;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(image, 0, 0);
    const pixels = ctx.getImageData(0, 0, image.width, image.height).data;
    let count = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
      if (Math.max(r, g, b) - Math.min(r, g, b) > 60) count++;
    }
    return count;
  }, png.toString("base64"));
}

async function checkReport(context, folder, label) {
  const file = path.join(folder, "report.html");
  const results = JSON.parse(fs.readFileSync(path.join(folder, "results.json"), "utf8"));
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") problems.push(`console ${m.type()}: ${m.text()}`); });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("request", (r) => { if (!r.url().startsWith("file://") && !r.url().startsWith("data:")) problems.push(`request: ${r.url()}`); });
  await page.goto(`file://${file}`);
  await page.waitForSelector("html[data-ready='1']", {timeout: 20000});
  await page.screenshot({path: path.join(work, `${label}-page.png`), fullPage: true});

  // Every plot drawn: its plot area holds the colours of its curves.
  for (const name of plotNames) {
    const coloured = await colouredPixels(page, name);
    assert.ok(coloured > 150, `${label}: the ${name} plot's area is blank (${coloured} coloured pixels)`);
  }

  // The parameter tables show results.json's values.
  const shown = await page.evaluate(() => [...document.querySelectorAll("table.parameters tr[data-parameter]")].map((row) => ({
    model: row.dataset.model, parameter: row.dataset.parameter, text: row.querySelector("td.text").textContent,
    values: [...row.querySelectorAll("td[data-value]")].map((cell) => JSON.parse(cell.dataset.value)),
  })));
  const primary = results.physical_fits.find((f) => f.model === results.primary_model);
  const expected = [];
  for (const fit of [primary, ...results.physical_fits.filter((f) => f !== primary)])
    if (fit.done)
      for (const [key, p] of Object.entries(fit.parameters))
        expected.push({model: fit.model, parameter: key, text: p.text,
                       values: [p.value, p.error, p.error_jackknife, p.error_covariance]});
  assert.deepEqual(shown, expected, `${label}: the parameter tables differ from results.json`);
  const headline = await page.locator(".headline").textContent();
  assert.ok(headline.includes(primary.parameters.tD_ns.text.split(" (")[0]), `${label}: headline ${headline}`);

  // A drag across the correlation plot zooms the lag axis, and the residuals follow.
  const before = await page.evaluate(() => window.fcsReport.plots.correlation.scales.x);
  const over = await page.evaluate(() => {
    const r = window.fcsReport.plots.correlation.over.getBoundingClientRect();
    return {x: r.x, y: r.y, width: r.width, height: r.height};
  });
  await page.locator("#plot-correlation .u-over").scrollIntoViewIfNeeded();
  const box = await page.locator("#plot-correlation .u-over").boundingBox();
  await page.mouse.move(box.x + 0.3 * box.width, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 0.6 * box.width, box.y + box.height / 2, {steps: 8});
  await page.mouse.up();
  const zoomed = await page.evaluate(() => ({c: window.fcsReport.plots.correlation.scales.x,
                                              r: window.fcsReport.plots.residuals.scales.x}));
  assert.ok(zoomed.c.min > before.min && zoomed.c.max < before.max,
            `${label}: a drag did not zoom the lags: ${JSON.stringify(before)} -> ${JSON.stringify(zoomed.c)}`);
  assert.ok(Math.log10(zoomed.c.max / zoomed.c.min) < 0.5 * Math.log10(before.max / before.min));
  assert.deepEqual([zoomed.r.min, zoomed.r.max], [zoomed.c.min, zoomed.c.max], `${label}: the residuals do not follow`);
  await page.screenshot({path: path.join(work, `${label}-zoomed.png`), clip: {...over, y: over.y - 40, height: over.height + 80}});
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, 300);
  const wheeled = await page.evaluate(() => window.fcsReport.plots.correlation.scales.x);
  assert.ok(wheeled.min < zoomed.c.min && wheeled.max > zoomed.c.max, `${label}: the wheel did not zoom out`);
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
  const reset = await page.evaluate(() => window.fcsReport.plots.correlation.scales.x);
  assert.deepEqual([reset.min, reset.max], [before.min, before.max], `${label}: a double click does not reset`);

  // Hovering shows the values at the lag under the cursor.
  await page.mouse.move(box.x + 0.7 * box.width, box.y + box.height / 2);
  const hover = await page.locator("#plot-correlation .u-legend .u-series").evaluateAll((rows) =>
    rows.map((r) => r.querySelector(".u-value")?.textContent));
  assert.ok(/\d/.test(hover[0]) && hover.slice(1, 4).some((v) => /\d/.test(v)), `${label}: hover shows ${hover}`);

  // A click on the physical fit's legend entry hides the curve, a second shows it.
  const entry = page.locator("#plot-correlation .u-legend .u-series").nth(3);
  await entry.click();
  assert.equal(await page.evaluate(() => window.fcsReport.plots.correlation.series[3].show), false);
  await entry.click();
  assert.equal(await page.evaluate(() => window.fcsReport.plots.correlation.series[3].show), true);

  assert.deepEqual(problems, [], `${label}: ${problems.join("; ")}`);
  await page.close();
  const bytes = fs.statSync(file).size;
  console.log(`${label}: ${file}, ${bytes} bytes: no console errors, ${plotNames.length} plots drawn, ` +
              `${expected.length} parameters as in results.json, zoom ${before.min.toPrecision(3)}..${before.max.toPrecision(3)} ns -> ` +
              `${zoomed.c.min.toPrecision(3)}..${zoomed.c.max.toPrecision(3)} ns`);
}

// The report of a series of two simulated files: no console error or
// request, the overlaid curves drawn, the files' rows with series.json's
// values, sorting on a heading, links to the files' own reports that exist.
async function checkSeries(context, folder) {
  const series = JSON.parse(fs.readFileSync(path.join(folder, "series.json"), "utf8"));
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error" || m.type() === "warning") problems.push(`console ${m.type()}: ${m.text()}`); });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("request", (r) => { if (!r.url().startsWith("file://") && !r.url().startsWith("data:")) problems.push(`request: ${r.url()}`); });
  await page.goto(`file://${path.join(folder, "report.html")}`);
  await page.waitForSelector("html[data-ready='1']", {timeout: 20000});
  await page.screenshot({path: path.join(work, "series-page.png"), fullPage: true});
  const coloured = await colouredPixels(page, "series");
  assert.ok(coloured > 150, `series: the curves' plot is blank (${coloured} coloured pixels)`);

  const rows = () => page.evaluate(() => [...document.querySelectorAll("#series-files tbody tr")].map((row) => ({
    folder: row.dataset.folder, tD: JSON.parse(row.cells[4].dataset.value), href: row.querySelector("a")?.getAttribute("href"),
  })));
  const shown = await rows();
  assert.deepEqual(shown.map((r) => [r.folder, r.tD]), series.files.map((f) => [f.folder, f.fit.parameters.tD_ns.value]),
                   "series: the files' rows differ from series.json");
  for (const row of shown)
    assert.ok(row.href && fs.existsSync(path.join(folder, decodeURIComponent(row.href))), `series: link ${row.href}`);
  const tDs = shown.map((r) => r.tD).sort((a, b) => a - b);
  const heading = page.locator("#series-files thead th").nth(4);
  await heading.click();
  assert.deepEqual((await rows()).map((r) => r.tD), tDs, "series: not sorted by tD, ascending");
  await heading.click();
  assert.deepEqual((await rows()).map((r) => r.tD), [...tDs].reverse(), "series: not sorted by tD, descending");

  const before = await page.evaluate(() => window.fcsReport.plots.series.scales.x);
  const box = await page.locator("#plot-series .u-over").boundingBox();
  await page.mouse.move(box.x + 0.2 * box.width, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 0.5 * box.width, box.y + box.height / 2, {steps: 8});
  await page.mouse.up();
  const zoomed = await page.evaluate(() => window.fcsReport.plots.series.scales.x);
  assert.ok(zoomed.min > before.min && zoomed.max < before.max, "series: a drag did not zoom the lags");
  assert.deepEqual(problems, [], `series: ${problems.join("; ")}`);
  await page.close();
  console.log(`series: ${folder}/report.html, ${fs.statSync(path.join(folder, "report.html")).size} bytes: ` +
              `${shown.length} files as in series.json, sorted both ways, links to their reports, curves drawn and zoomed`);
}

(async () => {
  let context;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "fcs-report-chromium-"));
  try {
    run(["demo", "--duration", "3s", "--no-figure", "--out", path.join(work, "demo")]);
    run(["acquire", realFile, "--model", "all", "--no-figure", "--out", path.join(work, "real")]);
    fs.mkdirSync(path.join(work, "files"));
    for (const seed of ["1", "2"])
      execFileSync(host, ["simulate", path.join(work, "files", `rep${seed}.ipt`), "--duration", "1s", "--seed", seed],
                   {stdio: ["ignore", "ignore", "inherit"], timeout: 120000});
    run(["series", path.join(work, "files"), "--out", path.join(work, "series"), "-j", "1", "--clock", "12.5ns",
         "--max-lag", "2ms", "--no-figure"]);
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath, headless: true, viewport: {width: 1280, height: 900}, timeout: 60000,
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync"],
    });
    await checkReport(context, path.join(work, "demo"), "demo");
    await checkReport(context, path.join(work, "real"), "real");
    await checkSeries(context, path.join(work, "series"));
    if (process.env.FCS_KEEP_REPORT_TEST) console.log(`kept ${work}`);
    else fs.rmSync(work, {recursive: true, force: true});
  } catch (error) {
    console.error(error.stack || String(error));
    console.error(`screenshots and reports kept in ${work}`);
    process.exitCode = 1;
  } finally {
    if (context) await context.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
})();
