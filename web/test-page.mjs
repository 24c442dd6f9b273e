// The page in a real headless browser against the Linux command line.
//
//     node web/test-page.mjs [--page FILE] [--build DIR] [--screenshot PNG]
//     node web/test-page.mjs --bench [--runs N]
//
// The test converts the bundled sample (POPs on and off), generated worlds of
// scales 1 and 4 (POPs on and off, with their own Data folder chosen on the
// page), a cut-off save, a save with more error lines than are shown and the
// sample with setup files that fail the conversion, on the page opened from
// disk and with build/app/ardenmere-cli started the same way (in the save's
// folder, with its Data there), and compares the downloaded Selmark save and
// report with the command line's files, the page's status lines with its
// standard output and the page's messages with its standard error. It first
// compares the number texts of the page's build with the native one's. With
// --screenshot it takes the picture of the page after converting the sample.
// --bench times the page (load, scales 1 and 16) against the command line
// instead.
//
// The browser is the system's Chromium (CHROMIUM, else chromium on PATH),
// driven by playwright-core.

import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const root = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 ? args[at + 1] : fallback;
};
const pagePath = path.resolve(option("--page", path.join(root, "build-web/ardenmere.html")));
const buildDir = path.resolve(option("--build", path.join(root, "build")));
const numberCases = path.resolve(option("--numbers", path.join(root, "build-web/web/ardenmere-number-cases.js")));
const screenshot = option("--screenshot", null);
const bench = args.includes("--bench");
const runs = Number(option("--runs", "3"));
const cli = path.join(buildDir, "app/ardenmere-cli");
const generate = path.join(buildDir, "tools/ardenmere-generate");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "ardenmere-web-"));
let failures = 0;

function check(condition, what) {
    if (!condition) {
        failures += 1;
        console.log("  FAILED: " + what);
    }
    return condition;
}

function findChromium() {
    if (process.env.CHROMIUM)
        return process.env.CHROMIUM;
    for (const folder of (process.env.PATH || "").split(path.delimiter)) {
        for (const name of ["chromium", "chromium-browser"]) {
            const candidate = path.join(folder, name);
            if (fs.existsSync(candidate))
                return candidate;
        }
    }
    throw new Error("no chromium on PATH: install it or name it in CHROMIUM");
}

// Lines of a text, without the empty one after its last line end.
function lines(text) {
    const all = text.split("\n");
    if (all.at(-1) === "")
        all.pop();
    return all;
}

// The line after the eleventh error line of a file, and that of a save that
// worked and left something out, end with a hint that names where the front
// end lists them; the rest of the line is the engine's.
const pageHint = "; the report below lists them";
function withoutHint(line) {
    return line.replace(/; [^;]* lists them$/, "");
}

// The case's folder as the command line gets it: the save under the page's
// name of it and the Data folder beside it.
function prepareCase(name, save, data) {
    const folder = path.join(work, name);
    fs.mkdirSync(folder);
    fs.copyFileSync(save.path, path.join(folder, save.name));
    fs.symlinkSync(data, path.join(folder, "Data"));
    return folder;
}

// The command line's report names the Data folder by its path on disk; the
// page's setup files have none, and its report leaves the line out.
function withoutDataFolder(report) {
    return Buffer.from(report.toString("latin1").replace(/^  Data folder: .*\n/m, ""), "latin1");
}

function runCli(folder, saveName, pop) {
    const target = saveName.replace(/\.rvg$/, "") + "-selmark.rvg";
    const report = path.join(folder, "..", path.basename(folder) + ".report");
    const run = spawnSync(cli, [...(pop ? [] : ["--no-pop"]), "--report", report, saveName, target],
                          { cwd: folder, encoding: "buffer", maxBuffer: 1 << 28 });
    const read = (file) => (fs.existsSync(file) ? fs.readFileSync(file) : null);
    return { stdout: run.stdout.toString("latin1"), stderr: run.stderr.toString("latin1"),
             output: read(path.join(folder, target)), target,
             report: fs.existsSync(report) ? withoutDataFolder(fs.readFileSync(report)) : null };
}

async function openPage(browser) {
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 960, height: 900 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const started = Date.now();
    await page.goto(pathToFileURL(pagePath).href);
    await page.waitForSelector("html[data-engine=ready]", { timeout: 30000 });
    return { page, errors, loadSeconds: (Date.now() - started) / 1000 };
}

async function downloadOf(page, selector) {
    const [download] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
    const file = path.join(work, "download-" + Date.now() + "-" + download.suggestedFilename());
    await download.saveAs(file);
    return { name: download.suggestedFilename(), bytes: fs.readFileSync(file) };
}

// Chooses the case's files on the page, converts and gathers what it shows.
async function convertOnPage(page, save, data, pop) {
    if (data.kind === "folder")
        await page.setInputFiles("#data-folder", data.folder);
    else if (data.kind === "files")
        await page.setInputFiles("#data-files", fs.readdirSync(data.folder).map((name) => path.join(data.folder, name)));
    else if (await page.isVisible("#data-bundled"))
        await page.click("#data-bundled");
    await page.setChecked("#pop", pop);
    await page.setInputFiles("#save-input", save.path);
    await page.waitForSelector("#convert:not([disabled])");
    await page.click("#convert");
    await page.waitForSelector("#status:not([aria-busy])", { timeout: 600000 });
    // The page's own measure of the conversion, from the click to its result shown.
    const seconds = await page.evaluate(() => performance.getEntriesByName("ardenmere-convert").at(-1).duration) / 1000;
    const items = await page.$$eval("#status li", (all) => all.map((li) => ({ kind: li.dataset.kind, text: li.textContent })));
    const shown = {
        items,
        seconds,
        message: (await page.isVisible("#message")) ? await page.textContent("#message") : null,
        messageIsWarning: await page.$eval("#message", (message) => message.classList.contains("warning")),
        output: (await page.isVisible("#save-download")) ? await downloadOf(page, "#save-download") : null,
        report: (await page.isVisible("#report-section")) ? await downloadOf(page, "#report-download") : null,
        reportText: (await page.isVisible("#report-section")) ? await page.textContent("#report") : null,
    };
    return shown;
}

function compare(name, cliRun, shown) {
    console.log(name);
    const status = shown.items.filter((item) => item.kind === "status" || item.kind === "error").map((item) => withoutHint(item.text));
    const messages = shown.items.filter((item) => item.kind === "message" || item.kind === "warning").map((item) => withoutHint(item.text));
    const expectedStatus = lines(cliRun.stdout).map(withoutHint);
    const hints = shown.items.map((item) => item.text).filter((text) => text !== withoutHint(text));
    check(hints.every((text) => text.endsWith(pageHint)), "a hint that does not end \"" + pageHint + "\": " + JSON.stringify(hints));
    check(JSON.stringify(status) === JSON.stringify(expectedStatus),
          "status lines differ:\n    page: " + JSON.stringify(status) + "\n    cli:  " + JSON.stringify(expectedStatus));
    const expectedMessages = lines(cliRun.stderr).map(withoutHint);
    check(JSON.stringify(messages) === JSON.stringify(expectedMessages),
          "messages differ: page " + JSON.stringify(messages) + ", cli " + JSON.stringify(expectedMessages));
    if (cliRun.output) {
        check(shown.output !== null, "the page offers no Selmark save");
        if (shown.output) {
            check(shown.output.name === cliRun.target, "download named " + shown.output.name + ", not " + cliRun.target);
            check(shown.output.bytes.equals(cliRun.output), "the Selmark save differs from the command line's");
        }
    } else {
        check(shown.output === null, "the page offers a save the command line did not write");
    }
    if (cliRun.report) {
        check(shown.report !== null, "the page shows no report");
        if (shown.report) {
            check(shown.report.bytes.equals(cliRun.report), "the report differs from --report's");
            check(shown.reportText === cliRun.report.toString("utf8"), "the report shown differs from --report's");
        }
    } else {
        check(shown.report === null, "the page shows a report where --report wrote none");
    }
    const shownMessage = shown.message === null ? [] : shown.message.split("\n").map(withoutHint);
    const warnings = expectedMessages.filter((line) => line.startsWith("Warning: "));
    if (warnings.length > 0) {
        // After a damaged save, the message under "Convert" is the dialog's
        // warning box: each warning, followed by its file's first error lines
        // (among the status lines) and "and N more" when there were more.
        const boxLines = shownMessage.filter((line) => !/^and \d+ more, /.test(line));
        check(shown.messageIsWarning && shownMessage[0] === warnings[0] &&
              JSON.stringify(shownMessage.filter((line) => line.startsWith("Warning: "))) === JSON.stringify(warnings) &&
              boxLines.length > warnings.length &&
              boxLines.every((line) => line.startsWith("Warning: ") || expectedStatus.includes(line)),
              "warning shown: " + JSON.stringify(shown.message) + ", standard error: " + JSON.stringify(expectedMessages));
        return;
    }
    // Otherwise it is the last message, whole.
    const lastMessage = expectedMessages.slice(expectedMessages.length - shownMessage.length);
    check(JSON.stringify(shownMessage) === JSON.stringify(lastMessage) &&
          (shownMessage.length > 0) === (expectedMessages.length > 0),
          "message shown: " + JSON.stringify(shown.message) + ", standard error: " + JSON.stringify(expectedMessages));
}

function generateWorld(scale) {
    const folder = path.join(work, "world" + scale);
    execFileSync(generate, ["--scale", String(scale), "--seed", "1", folder]);
    return { save: { path: path.join(folder, "save.rvg"), name: "save.rvg" }, data: path.join(folder, "Data") };
}

function compareNumberTexts() {
    console.log("number texts: native and page build");
    const folder = fs.mkdtempSync(path.join(work, "numbers-"));
    const native = execFileSync(path.join(buildDir, "tools/ardenmere-number-cases"), [folder], { maxBuffer: 1 << 26 });
    const web = execFileSync(process.execPath, [numberCases, folder], { maxBuffer: 1 << 26 });
    check(native.length > 0 && native.equals(web), "the page's build formats or reads numbers differently");
}

async function test(browser) {
    compareNumberTexts();
    const sample = { path: path.join(root, "examples/sample.rvg"), name: "sample.rvg" };
    const cut = { path: path.join(work, "cut.rvg"), name: "cut.rvg" };
    fs.writeFileSync(cut.path, fs.readFileSync(sample.path).subarray(0, 7000));
    // More error lines than the status lines show, in a save that converts.
    const braces = { path: path.join(work, "braces.rvg"), name: "braces.rvg" };
    fs.writeFileSync(braces.path, Buffer.concat([fs.readFileSync(sample.path), Buffer.from("}\n".repeat(20))]));
    const bundled = path.join(root, "Data");
    // Setup files whose Countries.txt is empty: the conversion fails with its reason.
    const failing = path.join(work, "failing-data");
    fs.cpSync(bundled, failing, { recursive: true });
    fs.writeFileSync(path.join(failing, "Countries.txt"), "");
    const world1 = generateWorld(1);
    const world4 = generateWorld(4);
    const cases = [
        { name: "sample, POPs", save: sample, data: { kind: "bundled", folder: bundled }, pop: true },
        { name: "sample, no POPs", save: sample, data: { kind: "bundled", folder: bundled }, pop: false },
        { name: "cut-off sample", save: cut, data: { kind: "bundled", folder: bundled }, pop: true },
        { name: "sample with 20 stray braces", save: braces, data: { kind: "bundled", folder: bundled }, pop: true },
        { name: "sample, setup files that fail the conversion", save: sample, data: { kind: "files", folder: failing }, pop: true },
        { name: "scale 1, POPs, its Data folder", save: world1.save, data: { kind: "folder", folder: world1.data }, pop: true },
        { name: "scale 1, no POPs, its Data folder", save: world1.save, data: { kind: "folder", folder: world1.data }, pop: false },
        { name: "scale 4, POPs, its seven files", save: world4.save, data: { kind: "files", folder: world4.data }, pop: true },
        { name: "scale 4, no POPs, its seven files", save: world4.save, data: { kind: "files", folder: world4.data }, pop: false },
    ];
    const { page, errors } = await openPage(browser);
    for (const [i, c] of cases.entries()) {
        const folder = prepareCase("case" + i, c.save, c.data.folder);
        const cliRun = runCli(folder, c.save.name, c.pop);
        const shown = await convertOnPage(page, c.save, c.data, c.pop);
        compare(c.name, cliRun, shown);
        if (i === 0 && screenshot) {
            await page.setViewportSize({ width: 900, height: 1100 });
            // Scrolled down to the report's download, a full-page picture
            // leaves that button out.
            await page.evaluate(() => window.scrollTo(0, 0));
            await page.screenshot({ path: screenshot, fullPage: true });
            await page.setViewportSize({ width: 960, height: 900 });
        }
    }
    check(errors.length === 0, "the page threw: " + errors.join("; "));
    await page.context().close();
    await checkPageUse(browser, sample, bundled);
}

// What a person meets besides a conversion: the keyboard, the labels, a
// phone's width, a wrong set of setup files and a drop on the page.
async function checkPageUse(browser, sample, bundled) {
    console.log("keyboard, labels, narrow layout, setup files, drops");
    const { page, errors } = await openPage(browser);
    const unlabelled = await page.$$eval("input, button, a:not([hidden])", (all) => all
        .filter((element) => (element.labels === undefined || element.labels.length === 0) &&
                             element.textContent.trim() === "" && !element.getAttribute("aria-label"))
        .filter((element) => !element.hidden && !(element.tagName === "A" && !element.href))
        .map((element) => element.id));
    check(unlabelled.length === 0, "controls without a label: " + unlabelled.join(", "));

    // Tab reaches every control in the order of the page, each with its focus shown.
    await page.setInputFiles("#save-input", sample.path);
    await page.focus("body");
    const order = [];
    for (let i = 0; i < 7; ++i) {
        await page.keyboard.press("Tab");
        order.push(await page.evaluate(() => {
            const focused = document.activeElement;
            const shown = focused.classList.contains("file-input") ? focused.labels[0] : focused;
            return focused.id + (getComputedStyle(shown).outlineStyle === "none" ? " (focus not shown)" : "");
        }));
    }
    check(JSON.stringify(order) === JSON.stringify(["save-input", "data-folder", "data-files", "pop", "convert", "status", "copy"]),
          "the order of Tab: " + order.join(", "));
    // Space on the check box and Enter on Convert run the conversion without POPs.
    await page.focus("#pop");
    await page.keyboard.press("Space");
    await page.focus("#convert");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#save-download:not([hidden])");
    check(await page.evaluate(() => document.activeElement.id) === "save-download",
          "the download does not take the focus once the save is written");
    const folder = prepareCase("keyboard", sample, bundled);
    const expected = runCli(folder, sample.name, false);
    check((await downloadOf(page, "#save-download")).bytes.equals(expected.output),
          "the save converted from the keyboard is not the one without POPs");

    // At a phone's width nothing reaches past the side of the page.
    await page.setViewportSize({ width: 360, height: 740 });
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    check(width <= 360, "at 360 pixels wide the page is " + width + " wide");

    // Six of the seven setup files leave the bundled ones in use, and say why.
    const six = fs.readdirSync(bundled).filter((name) => name !== "Cultures.txt").map((name) => path.join(bundled, name));
    await page.setInputFiles("#data-files", six);
    check(await page.textContent("#message") === "The setup files were not changed: Cultures.txt missing from the chosen " +
          "files. Choose the seven files together, or the folder that holds them.", "the message of six setup files");
    check(await page.textContent("#data-name") === "The bundled Data folder.", "six setup files were taken");

    // A save dropped on the page is chosen; two files are refused as the dialog refuses them.
    // Each file holds a small save, or `size` zero bytes.
    const drop = (names, size = 0) => page.evaluate(({ names, size }) => {
        const transfer = new DataTransfer();
        for (const name of names)
            transfer.items.add(new File([size > 0 ? new Uint8Array(size) : "header = { }\n"], name));
        document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, { names, size });
    await drop(["dropped.rvg"]);
    await page.waitForFunction(() => document.getElementById("save-name").textContent.startsWith("dropped.rvg"));
    // Its size in millions of bytes, as the command line and the guide count them.
    await drop(["large.rvg"], 1500000);
    await page.waitForFunction(() => document.getElementById("save-name").textContent.startsWith("large.rvg"));
    check(await page.textContent("#save-name") === "large.rvg (1.5 MB)", "the size of a dropped save");
    await drop(["one.rvg", "two.rvg"]);
    await page.waitForSelector("#message:not([hidden])");
    check(await page.textContent("#message") === "One save at a time is converted: drop a single file.",
          "the message of two dropped saves");
    check(errors.length === 0, "the page threw: " + errors.join("; "));
    await page.context().close();
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

async function benchmark(browser) {
    const loads = [];
    for (let i = 0; i < runs; ++i) {
        const { page, loadSeconds } = await openPage(browser);
        loads.push(loadSeconds);
        await page.context().close();
    }
    console.log(`page: ${(fs.statSync(pagePath).size / 1e6).toFixed(2)} MB; loaded from disk, engine ready: ` +
                `${median(loads).toFixed(2)} s (median of ${runs})`);
    console.log("| world | save MB | page s | page s, first run | command line s, one core | command line s, all cores | page / one core |");
    console.log("|---|---|---|---|---|---|---|");
    for (const scale of [1, 16]) {
        const world = generateWorld(scale);
        const folder = prepareCase("bench" + scale, world.save, world.data);
        const native = (pinned) => {
            const times = [];
            for (let i = 0; i < runs; ++i) {
                const started = process.hrtime.bigint();
                const run = spawnSync(pinned ? "taskset" : cli, [...(pinned ? ["-c", "0", cli] : []), "save.rvg", "save-selmark.rvg"],
                                      { cwd: folder, stdio: "ignore" });
                times.push(Number(process.hrtime.bigint() - started) / 1e9);
                check(run.status === 0, "the command line failed on scale " + scale);
            }
            return median(times);
        };
        const oneThread = native(true);
        const allCores = native(false);
        const onPage = [];
        const { page } = await openPage(browser);
        for (let i = 0; i < runs; ++i) {
            const shown = await convertOnPage(page, world.save, { kind: "folder", folder: world.data }, true);
            check(shown.output !== null, "the page wrote no save at scale " + scale);
            onPage.push(shown.seconds);
        }
        await page.context().close();
        const size = fs.statSync(world.save.path).size / 1e6;
        console.log(`| scale ${scale} | ${size.toFixed(1)} | ${median(onPage).toFixed(2)} | ${onPage[0].toFixed(2)} | ${oneThread.toFixed(2)} | ` +
                    `${allCores.toFixed(2)} | ${(median(onPage) / oneThread).toFixed(1)} |`);
    }
}

const isRoot = process.getuid?.() === 0;
const browser = await chromium.launch({
    executablePath: findChromium(),
    // Chromium's sandbox does not start as root; every other user keeps it.
    chromiumSandbox: !isRoot,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
});
try {
    if (bench)
        await benchmark(browser);
    else
        await test(browser);
} finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
}
if (failures > 0) {
    console.log(`${failures} checks failed`);
    process.exit(1);
}
console.log(bench ? "benchmark done" : "all checks passed");
