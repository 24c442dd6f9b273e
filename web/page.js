// The page: the save and the setup files are chosen or dropped here, a worker
// runs the engine's conversion job on them, and the page shows the job's
// lines, offers the Selmark save and shows the report. Every text of the job
// comes from the engine; the page adds only what is about the page itself.
"use strict";

// The kinds of the job's lines (web_job.cpp) and the name of each in the list
// (its items' data-kind).
const LineMessage = 2;
const LineWarning = 3;
const LineReport = 4;
const LineWarningMessage = 5;
const LineClasses = ["status", "error", "message", "warning"];

const byId = (id) => document.getElementById(id);
const utf8 = new TextDecoder("utf-8", { fatal: true });
const latin1 = new TextDecoder("latin1");

// A line's bytes as text: UTF-8 where they are, else Latin-1, as the dialog reads them.
function toDisplay(bytes) {
    try {
        return utf8.decode(bytes);
    } catch {
        return latin1.decode(bytes);
    }
}

const workerSource = URL.createObjectURL(
    new Blob([byId("worker-script").textContent], { type: "text/javascript" }));

let worker = null;
// The engine's names of the seven setup files, once the worker is ready.
let setupFileNames = null;
let save = null;
// The setup files chosen, or null for the bundled Data folder.
let data = null;
let running = false;
let report = null;
let downloadUrls = [];

function startWorker() {
    setupFileNames = null;
    worker = new Worker(workerSource);
    worker.onmessage = (event) => handleWorkerMessage(event.data);
    worker.onerror = (event) => {
        event.preventDefault();
        restartWorker(event.message);
    };
    updateConvert();
}

function restartWorker(reason) {
    const wasReady = setupFileNames !== null;
    worker.terminate();
    if (running)
        finishJob();
    showMessage("The conversion stopped: " + reason, false);
    // An engine that never started (in a browser that lacks what it needs)
    // would only fail again.
    if (wasReady)
        startWorker();
}

function updateConvert() {
    byId("convert").disabled = running || save === null || setupFileNames === null;
}

function formatSize(bytes) {
    if (bytes < 1000)
        return bytes + " bytes";
    if (bytes < 1000 * 1000)
        return (bytes / 1000).toFixed(1) + " KB";
    return (bytes / (1000 * 1000)).toFixed(1) + " MB";
}

function showMessage(text, warning) {
    const message = byId("message");
    message.textContent = text;
    message.classList.toggle("warning", warning);
    message.hidden = false;
}

function hideMessage() {
    byId("message").hidden = true;
}

function addLine(text, kind) {
    const item = document.createElement("li");
    item.textContent = text;
    item.dataset.kind = kind;
    const list = byId("status");
    list.append(item);
    list.scrollTop = list.scrollHeight;
}

// A message goes into the list too, unless the list ends with its lines
// already (a failed save's lines are its message), as in the dialog.
function addMessage(text, kind) {
    const lines = text.split("\n");
    const items = [...byId("status").children].slice(-lines.length);
    const shown = items.length === lines.length &&
                  items.every((item, i) => item.textContent === lines[i]);
    if (!shown)
        for (const line of lines)
            addLine(line, kind);
    showMessage(text, kind === "warning");
}

function chooseSave(file) {
    save = file;
    byId("save-name").textContent = file.name + " (" + formatSize(file.size) + ")";
    hideMessage();
    updateConvert();
}

// The seven setup files out of those chosen, found by their names; anything
// else among them is left alone.
function chooseData(files, label) {
    if (setupFileNames === null)
        return;
    const chosen = new Map();
    for (const file of files)
        if (setupFileNames.includes(file.name))
            chosen.set(file.name, file);
    const missing = setupFileNames.filter((name) => !chosen.has(name));
    if (missing.length > 0) {
        showMessage("The setup files were not changed: " + missing.join(", ") + " missing from " +
                    label + ". Choose the seven files together, or the folder that holds them.", false);
        return;
    }
    data = [...chosen.values()];
    byId("data-name").textContent = "The seven setup files from " + label + ".";
    byId("data-bundled").hidden = false;
    hideMessage();
}

function useBundledData() {
    data = null;
    byId("data-name").textContent = "The bundled Data folder.";
    byId("data-bundled").hidden = true;
    byId("data-folder").value = "";
    byId("data-files").value = "";
}

function setDownload(link, bytes, name, text) {
    const url = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    downloadUrls.push(url);
    link.href = url;
    link.download = name;
    link.textContent = text;
    link.hidden = false;
}

function clearResults() {
    byId("status").replaceChildren();
    hideMessage();
    for (const url of downloadUrls)
        URL.revokeObjectURL(url);
    downloadUrls = [];
    byId("save-download").hidden = true;
    byId("report-section").hidden = true;
    report = null;
}

async function convert() {
    if (running || save === null)
        return;
    running = true;
    // Each conversion is measured from here to its result on the page, as
    // "ardenmere-convert" in the browser's performance timeline.
    performance.mark("ardenmere-convert-start");
    updateConvert();
    clearResults();
    byId("status").setAttribute("aria-busy", "true");
    let job;
    try {
        const files = data === null ? null : await Promise.all(data.map(
            async (file) => ({ name: file.name, bytes: await file.arrayBuffer() })));
        job = { save: await save.arrayBuffer(), saveName: save.name, pop: byId("pop").checked,
                data: files };
    } catch (error) {
        finishJob();
        showMessage("Could not read the chosen files: " + error.message, false);
        return;
    }
    const transfers = [job.save, ...(job.data || []).map((file) => file.bytes)];
    worker.postMessage(job, transfers);
}

function finishJob() {
    running = false;
    byId("status").removeAttribute("aria-busy");
    updateConvert();
}

function handleWorkerMessage(message) {
    switch (message.type) {
    case "ready":
        setupFileNames = message.setupFiles;
        // For whoever waits for the engine (the browser test among them).
        document.documentElement.dataset.engine = "ready";
        updateConvert();
        break;
    case "line":
        if (message.kind === LineReport)
            report = message.bytes;
        else if (message.kind === LineWarningMessage)
            // Its warnings are in the list already, its error lines above them.
            showMessage(toDisplay(message.bytes), true);
        else if (message.kind === LineMessage || message.kind === LineWarning)
            addMessage(toDisplay(message.bytes), LineClasses[message.kind]);
        else
            addLine(toDisplay(message.bytes), LineClasses[message.kind]);
        break;
    case "done":
        finishJob();
        if (message.failure)
            showMessage("The conversion could not be started: " + message.failure, false);
        if (message.output)
            setDownload(byId("save-download"), message.output, message.target,
                        "Download " + message.target);
        if (report !== null) {
            byId("report").textContent = toDisplay(report);
            const named = message.target || save.name;
            setDownload(byId("report-download"), report,
                        named.replace(/\.[^.]*$/, "") + " report.txt", "Download the report");
            byId("report-section").hidden = false;
        }
        if (message.output)
            byId("save-download").focus();
        performance.measure("ardenmere-convert", "ardenmere-convert-start");
        break;
    case "broken":
        restartWorker(message.text);
        break;
    }
}

async function copyAll() {
    const text = [...byId("status").children].map((item) => item.textContent).join("\n");
    try {
        await navigator.clipboard.writeText(text);
    } catch {
        // Without the clipboard's interface, the lines are selected for Ctrl+C.
        const range = document.createRange();
        range.selectNodeContents(byId("status"));
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);
        document.execCommand("copy");
    }
}

// The files of a dropped folder (those directly in it) or the dropped files.
async function droppedFiles(transfer) {
    const entries = [...transfer.items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
    const folder = entries.length === 1 && entries[0] && entries[0].isDirectory ? entries[0] : null;
    if (folder === null)
        return { files: [...transfer.files], folder: null };
    const reader = folder.createReader();
    const found = [];
    for (;;) {
        const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
        if (batch.length === 0)
            break;
        found.push(...batch.filter((entry) => entry.isFile));
    }
    const files = await Promise.all(
        found.map((entry) => new Promise((resolve, reject) => entry.file(resolve, reject))));
    return { files, folder: folder.name };
}

async function handleDrop(transfer) {
    const { files, folder } = await droppedFiles(transfer);
    if (folder !== null) {
        chooseData(files, "the folder " + folder);
    } else if (files.length === 1) {
        chooseSave(files[0]);
    } else if (files.some((file) => setupFileNames && setupFileNames.includes(file.name))) {
        chooseData(files, "the dropped files");
    } else if (files.length > 1) {
        showMessage("One save at a time is converted: drop a single file.", false);
    }
}

function installDrop() {
    const hint = byId("drop-hint");
    let depth = 0;
    document.addEventListener("dragenter", (event) => {
        event.preventDefault();
        depth += 1;
        hint.hidden = false;
    });
    document.addEventListener("dragleave", () => {
        depth = Math.max(0, depth - 1);
        if (depth === 0)
            hint.hidden = true;
    });
    document.addEventListener("dragover", (event) => event.preventDefault());
    document.addEventListener("drop", (event) => {
        event.preventDefault();
        depth = 0;
        hint.hidden = true;
        if (!running)
            handleDrop(event.dataTransfer);
    });
}

byId("save-input").addEventListener("change", (event) => {
    if (event.target.files.length === 1)
        chooseSave(event.target.files[0]);
});
byId("data-folder").addEventListener("change", (event) => {
    // Only the files directly in the chosen folder, as a Data folder holds them.
    const files = [...event.target.files].filter(
        (file) => file.webkitRelativePath.split("/").length === 2);
    if (event.target.files.length > 0)
        chooseData(files, "the folder " + event.target.files[0].webkitRelativePath.split("/")[0]);
});
byId("data-files").addEventListener("change", (event) => {
    if (event.target.files.length > 0)
        chooseData([...event.target.files], "the chosen files");
});
byId("data-bundled").addEventListener("click", useBundledData);
byId("convert").addEventListener("click", convert);
byId("copy").addEventListener("click", copyAll);
installDrop();
startWorker();
