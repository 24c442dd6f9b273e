// The page's worker: runs the engine's conversion job (web_job.cpp) on the
// memory file system, one job at a time, and posts every line of it to the
// page as it comes. The engine's module comes before this script in the same
// text (CreateArdenmere).
"use strict";

// The job's folder: the save, a Data folder and the Selmark save, as the
// command line has them when it is started in the folder of the save.
const JobFolder = "/run";
// Where the bundled setup files are inside the module.
const BundledData = "/bundled/Data";

const ready = CreateArdenmere({
    onJobLine: (kind, bytes) => postMessage({ type: "line", kind, bytes }, [bytes.buffer]),
});

ready.then(
    (engine) => {
        const names = engine.ccall("SetupFileList", "string", [], []).split("\n");
        postMessage({ type: "ready", setupFiles: names.filter((name) => name !== "") });
    },
    (error) => postMessage({ type: "broken", text: String(error) })
);

// What went wrong, in the system's words where the file system failed.
function reason(engine, error) {
    if (error instanceof engine.FS.ErrnoError)
        return engine.ccall("SystemErrorText", "string", ["number"], [error.errno]);
    return String(error.message || error);
}

// A file of the memory file system that holds the bytes themselves, rather
// than a copy of them: a save can be a hundred megabytes.
function writeOwned(FS, path, bytes) {
    const stream = FS.open(path, "w");
    try {
        FS.write(stream, bytes, 0, bytes.length, 0, true);
    } finally {
        FS.close(stream);
    }
}

// Empties the job's folder of what the last job left (its files and its Data
// folder, one level below), so that a job sees only its own files and the
// memory of the last save goes back.
function clearJobFolder(FS) {
    FS.chdir("/");
    if (!FS.analyzePath(JobFolder).exists) {
        FS.mkdir(JobFolder);
        return;
    }
    const pending = [JobFolder];
    const folders = [];
    while (pending.length > 0) {
        const folder = pending.pop();
        folders.push(folder);
        for (const name of FS.readdir(folder)) {
            if (name === "." || name === "..")
                continue;
            const path = folder + "/" + name;
            if (FS.isDir(FS.lstat(path).mode))
                pending.push(path);
            else
                FS.unlink(path);
        }
    }
    for (const folder of folders.reverse())
        if (folder !== JobFolder)
            FS.rmdir(folder);
}

onmessage = async (event) => {
    const job = event.data;
    const engine = await ready;
    const FS = engine.FS;
    try {
        clearJobFolder(FS);
        FS.chdir(JobFolder);
        if (job.data) {
            FS.mkdir("Data");
            for (const file of job.data)
                writeOwned(FS, "Data/" + file.name, new Uint8Array(file.bytes));
        } else {
            FS.symlink(BundledData, "Data");
        }
        writeOwned(FS, job.saveName, new Uint8Array(job.save));
    } catch (error) {
        postMessage({ type: "done", failure: reason(engine, error) });
        return;
    }
    try {
        const target = engine.ccall("TargetNameFor", "string", ["string"], [job.saveName]);
        const saved = engine.ccall("ConvertSave", "number", ["string", "number"],
                                   [job.saveName, job.pop ? 1 : 0]);
        const output = saved ? FS.readFile(target) : null;
        clearJobFolder(FS);
        postMessage({ type: "done", target, output }, output ? [output.buffer] : []);
    } catch (error) {
        // The module stopped (it ran out of memory, say): a new worker takes the next job.
        postMessage({ type: "broken", text: reason(engine, error) });
    }
};
