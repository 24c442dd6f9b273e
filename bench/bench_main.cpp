// Times the stages of a conversion on generated worlds of growing size and
// prints two tables: the stages (loading, converting with and without POPs,
// writing, and a baseline that only reads the same bytes and counts their
// braces), and the whole job of the command line with POPs and without, its
// time as a multiple of the floor (reading the save and writing the job's own
// output as plainly as can be) and its peak memory. The worlds are those of
// the default shape and those of a shape whose output is several times its
// save.
//
//     ardenmere-bench [--scales=1,2,4,8,16] [--heavy-scales=3] [--work=DIR]
//                     [benchmark options]

#include "app/conversion_job.h"
#include "convert/save_converter.h"
#include "tools/world_builder.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr std::uint64_t WorldSeed = 1;

// The benchmark shows nothing and chooses nothing.
class CQuietStatus : public CJobInterface
{
public:
    void AddLine(const std::string&) override {}
    void ClearStatus() override {}
    void ShowMessage(const std::string&) override {}
    std::optional<std::string> ChooseOpenFile(const FileChoice&) override { return std::nullopt; }
    std::optional<std::string> ChooseSaveFile(const FileChoice&) override { return std::nullopt; }
    void RefreshCursor() override {}
};

// A world to generate: its shape and scale.
struct WorldKind
{
    bool heavy = false;
    std::int32_t scale = 0;

    // Its name in the benchmarks' names and in the tables.
    std::string Label() const { return (heavy ? "heavy:" : "scale:") + std::to_string(scale); }
    std::string Row() const { return (heavy ? "output-heavy " : "") + std::to_string(scale); }
    std::string Folder(const fs::path& work) const
    {
        return (work / ((heavy ? "heavy" : "scale") + std::to_string(scale))).string();
    }
};

// The job's output with POPs and without: each job's floor writes its bytes.
constexpr const char* JobOutputs[2] = {"job-pop.rvg", "job-nopop.rvg"};

// One generated world with its setup files loaded.
struct BenchWorld
{
    WorldKind kind;
    std::string folder;
    std::string savePath;
    std::uint64_t bytes = 0;
    CSetupData setup;
    // The converted output of the job with POPs and without.
    std::string outputs[2];
};

// Generates and writes the world in a child process, so that this process stays
// small until the peak memory of the jobs has been measured: a child starts
// with the peak of the process it was forked from.
bool GenerateWorld(const WorldKind& kind, const fs::path& work)
{
    const pid_t child = fork();
    if (child == 0)
    {
        const WorldShape shape = kind.heavy ? OutputHeavyShape() : WorldShape();
        _exit(WriteWorld(BuildWorld(kind.scale, WorldSeed, shape), kind.Folder(work)) ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool ReadWhole(const std::string& path, std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::error_code error;
    text.resize(fs::file_size(path, error));
    const bool read = !error && std::fread(text.data(), 1, text.size(), file) == text.size();
    std::fclose(file);
    return read;
}

// The world's save and setup files, and the outputs its jobs left (removed
// once read).
std::unique_ptr<BenchWorld> PrepareWorld(const WorldKind& kind, const fs::path& work)
{
    auto world = std::make_unique<BenchWorld>();
    world->kind = kind;
    world->folder = kind.Folder(work);
    world->savePath = world->folder + "/save.rvg";
    std::error_code error;
    world->bytes = fs::file_size(world->savePath, error);
    if (error)
        return nullptr;
    for (int pop = 0; pop < 2; ++pop)
    {
        const std::string output = world->folder + "/" + JobOutputs[pop];
        if (!ReadWhole(output, world->outputs[pop]))
            return nullptr;
        fs::remove(output, error);
    }
    CQuietStatus quiet;
    if (!world->setup.Load(world->folder + "/Data", quiet))
        return nullptr;
    return world;
}

ConversionResult ConvertWorld(BenchWorld& world, CSaveConverter& converter, CScriptFile& save,
                              PopConversion pop)
{
    CQuietStatus quiet;
    return converter.Convert(std::move(save), world.setup.Documents(), quiet, pop);
}

void Baseline(benchmark::State& state, BenchWorld* world)
{
    for (auto _ : state)
    {
        std::FILE* file = std::fopen(world->savePath.c_str(), "rb");
        if (file == nullptr)
        {
            state.SkipWithError("the save cannot be opened");
            break;
        }
        // Fresh pages each time, as a process reading the save has to fill. A
        // buffer from the heap would be so only above the allocator's mapping
        // threshold (32 MiB at most): below it the last one comes back, already
        // filled, and a small save's baseline would pay less than a large one's.
        void* mapped =
            mmap(nullptr, world->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
        {
            std::fclose(file);
            state.SkipWithError("no memory for the save");
            break;
        }
        const auto* bytes = static_cast<char*>(mapped);
        const std::size_t got = std::fread(mapped, 1, world->bytes, file);
        std::fclose(file);
        auto braces = std::count(bytes, bytes + got, '{');
        benchmark::DoNotOptimize(braces);
        munmap(mapped, world->bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * world->bytes));
}

// What every writer of the output pays at least: its bytes in writes of a
// megabyte to a new file in the job's folder, flushed to the disk and renamed
// over the file before (kept from one run to the next, as the jobs' outputs are).
void WriteFloor(benchmark::State& state, BenchWorld* world, int pop)
{
    constexpr std::size_t Chunk = std::size_t{1} << 20;
    const std::string& text = world->outputs[pop];
    const std::string written = world->folder + "/floor-" + JobOutputs[pop];
    const std::string temporary = written + ".part";
    for (auto _ : state)
    {
        const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool done = file >= 0;
        for (std::size_t at = 0; done && at < text.size();)
        {
            const ssize_t put = ::write(file, text.data() + at, std::min(Chunk, text.size() - at));
            done = put > 0;
            at += done ? static_cast<std::size_t>(put) : 0;
        }
        done = done && fsync(file) == 0;
        if (file >= 0)
            done = close(file) == 0 && done;
        if (!done || std::rename(temporary.c_str(), written.c_str()) != 0)
        {
            state.SkipWithError("the floor's file could not be written");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Every stage tells a progress, as the dialog's and the command line's jobs do.
void Load(benchmark::State& state, BenchWorld* world)
{
    CQuietStatus quiet;
    CProgress progress;
    for (auto _ : state)
    {
        auto file = std::make_unique<CScriptFile>();
        file->SetProgress(&progress);
        file->Load(world->savePath, quiet);
        state.PauseTiming();
        file.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * world->bytes));
}

void Convert(benchmark::State& state, BenchWorld* world, PopConversion pop)
{
    CQuietStatus quiet;
    CProgress progress;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto save = std::make_unique<CScriptFile>();
        auto converter = std::make_unique<CSaveConverter>();
        save->SetProgress(&progress);
        converter->SetProgress(&progress);
        save->Load(world->savePath, quiet);
        state.ResumeTiming();
        ConversionResult result = ConvertWorld(*world, *converter, *save, pop);
        if (!result.Converted())
            state.SkipWithError("the conversion failed");
        state.PauseTiming();
        result.save.reset();
        converter.reset();
        save.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * world->bytes));
}

void Write(benchmark::State& state, BenchWorld* world)
{
    CQuietStatus quiet;
    CProgress progress;
    CScriptFile save;
    CSaveConverter converter;
    save.SetProgress(&progress);
    converter.SetProgress(&progress);
    save.Load(world->savePath, quiet);
    const ConversionResult result = ConvertWorld(*world, converter, save, PopConversion::On);
    if (!result.Converted())
    {
        state.SkipWithError("the conversion failed");
        return;
    }
    result.save->SetProgress(&progress);
    const std::string output = world->folder + "/written.rvg";
    for (auto _ : state)
    {
        if (!result.save->Save(output, GeneratorText, quiet))
            state.SkipWithError("the save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * world->bytes));
}

// One run of the command line on the world: its wall time and peak resident
// memory, or nothing when it did not end in success.
struct JobRun
{
    double seconds = 0.0;
    std::uint64_t peak = 0;
};

std::optional<JobRun> RunJob(const std::string& folder, bool pop)
{
    const std::string data = folder + "/Data";
    const std::string save = folder + "/save.rvg";
    const std::string output = folder + "/" + JobOutputs[pop ? 0 : 1];
    // Every run replaces the output of the one before, as the floor replaces
    // its file: both pay for the old file's pages and blocks going back.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
        // Its status lines and its summary of what was left out.
        std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
        quiet = std::freopen("/dev/null", "w", stderr);
        (void)quiet;
        if (pop)
            execl(ARDENMERE_CLI, ARDENMERE_CLI, "--data", data.c_str(), save.c_str(),
                  output.c_str(), static_cast<char*>(nullptr));
        else
            execl(ARDENMERE_CLI, ARDENMERE_CLI, "--no-pop", "--data", data.c_str(), save.c_str(),
                  output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return std::nullopt;
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return JobRun{seconds.count(), static_cast<std::uint64_t>(usage.ru_maxrss) * 1024};
}

// The whole command-line job (setup files, load, conversion, write) with POPs
// and without: the median time of three runs and the largest peak.
struct JobFigures
{
    JobRun pop;
    JobRun noPop;
};

constexpr int JobRuns = 3;

std::optional<JobFigures> MeasureJobs(const std::string& folder)
{
    // One run of each first, untimed, so that every timed one finds the save
    // and the setup files in the page cache, as the stages do, and an output
    // to replace.
    if (!RunJob(folder, true) || !RunJob(folder, false))
        return std::nullopt;
    std::vector<JobRun> runs[2];
    // In turn, so that a busy moment of the machine falls on both alike.
    for (int i = 0; i < JobRuns; ++i)
    {
        for (const bool pop : {true, false})
        {
            const std::optional<JobRun> run = RunJob(folder, pop);
            if (!run)
                return std::nullopt;
            runs[pop ? 0 : 1].push_back(*run);
        }
    }
    const auto summary = [](std::vector<JobRun>& of)
    {
        JobRun result;
        for (const JobRun& run : of)
            result.peak = std::max(result.peak, run.peak);
        std::sort(of.begin(), of.end(),
                  [](const JobRun& a, const JobRun& b) { return a.seconds < b.seconds; });
        result.seconds = of[of.size() / 2].seconds;
        return result;
    };
    return JobFigures{summary(runs[0]), summary(runs[1])};
}

// Keeps the median time per iteration (in seconds) of every benchmark, by name:
// the machine may be busy with other work, and the median of three runs is the
// figure least moved by that.
class CCollectingReporter : public benchmark::ConsoleReporter
{
public:
    CCollectingReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports)
        {
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate &&
                run.aggregate_name == "median")
                m_seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    double Seconds(const std::string& name) const
    {
        const auto found = m_seconds.find(name);
        return found == m_seconds.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> m_seconds;
};

std::vector<std::int32_t> ParseScales(const std::string& list)
{
    std::vector<std::int32_t> scales;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
    {
        const std::int32_t scale = std::atoi(item.c_str());
        if (scale > 0)
            scales.push_back(scale);
    }
    return scales;
}

std::string Fixed(double value, int decimals)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

const char* const Stages[] = {"load", "convert_pop", "convert_nopop", "write"};
const char* const WriteFloors[2] = {"floor_write_pop", "floor_write_nopop"};

std::string RunName(const char* stage, const WorldKind& kind)
{
    return std::string(stage) + "/" + kind.Label();
}

// The output's size and the floor (the baseline and the output's write), the
// job's time and its multiple of the floor; the peak, its multiple of the save.
std::string JobCells(const JobRun& run, double output, double floor, double bytes)
{
    std::ostringstream out;
    out << " " << Fixed(output / 1e6, 1) << " | " << Fixed(floor * 1e3, 1) << " | "
        << Fixed(run.seconds * 1e3, 1) << " (" << Fixed(run.seconds / floor, 1) << ") | "
        << Fixed(static_cast<double>(run.peak) / 1e6, 0) << " ("
        << Fixed(static_cast<double>(run.peak) / bytes, 1) << ") |";
    return out.str();
}

void PrintTable(const std::vector<std::unique_ptr<BenchWorld>>& worlds,
                const CCollectingReporter& reporter, const std::map<std::string, JobFigures>& jobs)
{
    std::cout << "\nCores: " << std::thread::hardware_concurrency() << "\n\nStages:\n\n";
    std::cout
        << "| scale | MB | baseline ms (MB/s) | load ms (MB/s, x baseline) | convert POP on ms "
           "(MB/s, x) | convert POP off ms (MB/s, x) | write ms (MB/s, x) |\n";
    std::cout << "|---|---|---|---|---|---|---|\n";
    for (const auto& world : worlds)
    {
        const double mb = static_cast<double>(world->bytes) / 1e6;
        const double baseline = reporter.Seconds(RunName("baseline", world->kind));
        std::cout << "| " << world->kind.Row() << " | " << Fixed(mb, 1) << " | "
                  << Fixed(baseline * 1e3, 2) << " (" << Fixed(mb / baseline, 0) << ") |";
        for (const char* stage : Stages)
        {
            const double seconds = reporter.Seconds(RunName(stage, world->kind));
            std::cout << " " << Fixed(seconds * 1e3, 1) << " (" << Fixed(mb / seconds, 1) << ", "
                      << Fixed(seconds / baseline, 1) << ") |";
        }
        std::cout << "\n";
    }
    std::cout << "\nWhole job of ardenmere-cli (median of " << JobRuns << " runs):\n\n";
    std::cout << "| scale | MB | baseline ms | POP on: out MB | floor ms | job ms (x floor) | "
                 "peak MB (x save) | POP off: out MB | floor ms | job ms (x floor) | peak MB (x "
                 "save) |\n";
    std::cout << "|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& world : worlds)
    {
        const double bytes = static_cast<double>(world->bytes);
        const double baseline = reporter.Seconds(RunName("baseline", world->kind));
        const JobFigures& job = jobs.at(world->kind.Label());
        std::cout << "| " << world->kind.Row() << " | " << Fixed(bytes / 1e6, 1) << " | "
                  << Fixed(baseline * 1e3, 2) << " |";
        for (int pop = 0; pop < 2; ++pop)
            std::cout << JobCells(
                pop == 0 ? job.pop : job.noPop, static_cast<double>(world->outputs[pop].size()),
                baseline + reporter.Seconds(RunName(WriteFloors[pop], world->kind)), bytes);
        std::cout << "\n";
    }
    // The growth of the default shape's worlds, which come first.
    std::vector<WorldKind> grown;
    for (const auto& world : worlds)
    {
        if (!world->kind.heavy)
            grown.push_back(world->kind);
    }
    if (grown.size() < 2)
        return;
    const WorldKind& first = grown.front();
    const WorldKind& last = grown.back();
    std::cout << "\nGrowth, scale " << last.scale << " time / scale " << first.scale
              << " time (input x" << last.scale / first.scale << "):";
    for (const char* stage : Stages)
    {
        const double ratio =
            reporter.Seconds(RunName(stage, last)) / reporter.Seconds(RunName(stage, first));
        std::cout << "  " << stage << " " << Fixed(ratio, 1);
    }
    const JobFigures& firstJob = jobs.at(first.Label());
    const JobFigures& lastJob = jobs.at(last.Label());
    std::cout << "  job_pop " << Fixed(lastJob.pop.seconds / firstJob.pop.seconds, 1)
              << "  job_nopop " << Fixed(lastJob.noPop.seconds / firstJob.noPop.seconds, 1) << "\n";
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::int32_t> scales = {1, 2, 4, 8, 16};
    // About 20 MB of save, converting to some 60 MB without POPs and 150 MB with.
    std::vector<std::int32_t> heavyScales = {3};
    // A folder of this run's own: two runs at once would remove each other's worlds.
    fs::path work = fs::temp_directory_path() / ("ardenmere-bench-" + std::to_string(getpid()));
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--scales=", 0) == 0)
            scales = ParseScales(arg.substr(9));
        else if (arg.rfind("--heavy-scales=", 0) == 0)
            heavyScales = ParseScales(arg.substr(15));
        else if (arg.rfind("--work=", 0) == 0)
            work = arg.substr(7);
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    std::vector<WorldKind> kinds;
    for (const std::int32_t scale : scales)
        kinds.push_back({false, scale});
    for (const std::int32_t scale : heavyScales)
        kinds.push_back({true, scale});

    // Before this process holds any world: a child starts with the peak of the
    // process it was forked from.
    std::map<std::string, JobFigures> jobs;
    for (const WorldKind& kind : kinds)
    {
        if (!GenerateWorld(kind, work))
        {
            std::cerr << "could not write the world of scale " << kind.Row() << " below " << work
                      << "\n";
            return 1;
        }
        const std::optional<JobFigures> job = MeasureJobs(kind.Folder(work));
        if (!job)
        {
            std::cerr << "the command line failed on the world of scale " << kind.Row() << "\n";
            return 1;
        }
        jobs[kind.Label()] = *job;
    }

    std::vector<std::unique_ptr<BenchWorld>> worlds;
    for (const WorldKind& kind : kinds)
    {
        auto world = PrepareWorld(kind, work);
        if (!world)
        {
            std::cerr << "could not read the world of scale " << kind.Row() << " below " << work
                      << "\n";
            return 1;
        }
        BenchWorld* raw = world.get();
        const auto add = [&kind](const char* stage, auto&& function)
        {
            benchmark::RegisterBenchmark(RunName(stage, kind).c_str(), function)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinWarmUpTime(0.2)
                ->MinTime(0.5)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        };
        add("baseline", [raw](benchmark::State& state) { Baseline(state, raw); });
        for (int pop = 0; pop < 2; ++pop)
            add(WriteFloors[pop],
                [raw, pop](benchmark::State& state) { WriteFloor(state, raw, pop); });
        add("load", [raw](benchmark::State& state) { Load(state, raw); });
        add("convert_pop",
            [raw](benchmark::State& state) { Convert(state, raw, PopConversion::On); });
        add("convert_nopop",
            [raw](benchmark::State& state) { Convert(state, raw, PopConversion::Off); });
        add("write", [raw](benchmark::State& state) { Write(state, raw); });
        worlds.push_back(std::move(world));
    }

    CCollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    PrintTable(worlds, reporter, jobs);
    // Only what the run wrote goes; the folder itself only when nothing else is in it.
    std::error_code ignored;
    worlds.clear();
    for (const WorldKind& kind : kinds)
        fs::remove_all(kind.Folder(work), ignored);
    fs::remove(work, ignored);
    return 0;
}
