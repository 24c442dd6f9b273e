// Times the stages of a conversion on generated worlds of growing size and
// prints two tables: the stages (loading, converting with and without POPs,
// writing, and a baseline that only reads the same bytes and counts their
// braces), and the whole job of the command line with POPs and without, its
// time and its peak memory.
//
//     ardenmere-bench [--scales=1,2,4,8,16] [--work=DIR] [benchmark options]

#include "app/conversion_job.h"
#include "convert/save_converter.h"
#include "tools/world_builder.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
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

// One generated world with its setup files loaded.
struct BenchWorld
{
    std::int32_t scale = 0;
    std::string folder;
    std::string savePath;
    std::uint64_t bytes = 0;
    CSetupData setup;
};

std::string WorldFolder(const fs::path& work, std::int32_t scale)
{
    return (work / ("scale" + std::to_string(scale))).string();
}

// Generates and writes the world in a child process, so that this process stays
// small until the peak memory of the jobs has been measured: a child starts
// with the peak of the process it was forked from.
bool GenerateWorld(std::int32_t scale, const fs::path& work)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(WriteWorld(BuildWorld(scale, WorldSeed), WorldFolder(work, scale)) ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::unique_ptr<BenchWorld> PrepareWorld(std::int32_t scale, const fs::path& work)
{
    auto world = std::make_unique<BenchWorld>();
    world->scale = scale;
    world->folder = WorldFolder(work, scale);
    world->savePath = world->folder + "/save.rvg";
    std::error_code error;
    world->bytes = fs::file_size(world->savePath, error);
    if (error)
        return nullptr;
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
    const std::string output = folder + "/job.rvg";
    // Every run writes a new file, not over the one before.
    std::error_code ignored;
    fs::remove(output, ignored);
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
    // One run first, untimed, so that every timed one finds the save and the
    // setup files in the page cache, as the stages do.
    if (!RunJob(folder, true))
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
    std::error_code ignored;
    fs::remove(folder + "/job.rvg", ignored);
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

std::string RunName(const char* stage, std::int32_t scale)
{
    return std::string(stage) + "/scale:" + std::to_string(scale);
}

// The time, its multiple of the baseline; the peak, its multiple of the save.
std::string JobCells(const JobRun& run, double baseline, double bytes)
{
    std::ostringstream out;
    out << " " << Fixed(run.seconds * 1e3, 1) << " (" << Fixed(run.seconds / baseline, 1) << ") | "
        << Fixed(static_cast<double>(run.peak) / 1e6, 0) << " ("
        << Fixed(static_cast<double>(run.peak) / bytes, 1) << ") |";
    return out.str();
}

void PrintTable(const std::vector<std::unique_ptr<BenchWorld>>& worlds,
                const CCollectingReporter& reporter, const std::map<std::int32_t, JobFigures>& jobs)
{
    std::cout << "\nCores: " << std::thread::hardware_concurrency() << "\n\nStages:\n\n";
    std::cout
        << "| scale | MB | baseline ms (MB/s) | load ms (MB/s, x baseline) | convert POP on ms "
           "(MB/s, x) | convert POP off ms (MB/s, x) | write ms (MB/s, x) |\n";
    std::cout << "|---|---|---|---|---|---|---|\n";
    for (const auto& world : worlds)
    {
        const double mb = static_cast<double>(world->bytes) / 1e6;
        const double baseline = reporter.Seconds(RunName("baseline", world->scale));
        std::cout << "| " << world->scale << " | " << Fixed(mb, 1) << " | "
                  << Fixed(baseline * 1e3, 2) << " (" << Fixed(mb / baseline, 0) << ") |";
        for (const char* stage : Stages)
        {
            const double seconds = reporter.Seconds(RunName(stage, world->scale));
            std::cout << " " << Fixed(seconds * 1e3, 1) << " (" << Fixed(mb / seconds, 1) << ", "
                      << Fixed(seconds / baseline, 1) << ") |";
        }
        std::cout << "\n";
    }
    std::cout << "\nWhole job of ardenmere-cli (median of " << JobRuns << " runs):\n\n";
    std::cout
        << "| scale | MB | baseline ms | job POP on ms (x baseline) | peak POP on MB (x save) | "
           "job POP off ms (x baseline) | peak POP off MB (x save) |\n";
    std::cout << "|---|---|---|---|---|---|---|\n";
    for (const auto& world : worlds)
    {
        const double bytes = static_cast<double>(world->bytes);
        const double baseline = reporter.Seconds(RunName("baseline", world->scale));
        const JobFigures& job = jobs.at(world->scale);
        std::cout << "| " << world->scale << " | " << Fixed(bytes / 1e6, 1) << " | "
                  << Fixed(baseline * 1e3, 2) << " |" << JobCells(job.pop, baseline, bytes)
                  << JobCells(job.noPop, baseline, bytes) << "\n";
    }
    if (worlds.size() < 2)
        return;
    const std::int32_t first = worlds.front()->scale;
    const std::int32_t last = worlds.back()->scale;
    std::cout << "\nGrowth, scale " << last << " time / scale " << first << " time (input x"
              << last / first << "):";
    for (const char* stage : Stages)
    {
        const double ratio =
            reporter.Seconds(RunName(stage, last)) / reporter.Seconds(RunName(stage, first));
        std::cout << "  " << stage << " " << Fixed(ratio, 1);
    }
    std::cout << "  job_pop " << Fixed(jobs.at(last).pop.seconds / jobs.at(first).pop.seconds, 1)
              << "  job_nopop "
              << Fixed(jobs.at(last).noPop.seconds / jobs.at(first).noPop.seconds, 1) << "\n";
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::int32_t> scales = {1, 2, 4, 8, 16};
    // A folder of this run's own: two runs at once would remove each other's worlds.
    fs::path work = fs::temp_directory_path() / ("ardenmere-bench-" + std::to_string(getpid()));
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind("--scales=", 0) == 0)
            scales = ParseScales(arg.substr(9));
        else if (arg.rfind("--work=", 0) == 0)
            work = arg.substr(7);
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    // Before this process holds any world: a child starts with the peak of the
    // process it was forked from.
    std::map<std::int32_t, JobFigures> jobs;
    for (const std::int32_t scale : scales)
    {
        if (!GenerateWorld(scale, work))
        {
            std::cerr << "could not write the world of scale " << scale << " below " << work
                      << "\n";
            return 1;
        }
        const std::optional<JobFigures> job = MeasureJobs(WorldFolder(work, scale));
        if (!job)
        {
            std::cerr << "the command line failed on the world of scale " << scale << "\n";
            return 1;
        }
        jobs[scale] = *job;
    }

    std::vector<std::unique_ptr<BenchWorld>> worlds;
    for (const std::int32_t scale : scales)
    {
        auto world = PrepareWorld(scale, work);
        if (!world)
        {
            std::cerr << "could not write the world of scale " << scale << " below " << work
                      << "\n";
            return 1;
        }
        BenchWorld* raw = world.get();
        const auto add = [scale](const char* stage, auto&& function)
        {
            benchmark::RegisterBenchmark(RunName(stage, scale).c_str(), function)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinWarmUpTime(0.2)
                ->MinTime(0.5)
                ->Repetitions(3)
                ->ReportAggregatesOnly(true);
        };
        add("baseline", [raw](benchmark::State& state) { Baseline(state, raw); });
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
    for (const std::int32_t scale : scales)
        fs::remove_all(WorldFolder(work, scale), ignored);
    fs::remove(work, ignored);
    return 0;
}
