/*
 * Turns the parsed command line into a sequence of umbx calls and runs the frame loop of a
 * rotation series. runSkiascan fills a RunSettings and an OutputNamePattern and hands both to
 * runSimulation, which creates the window before any scene setting, then places source, detector
 * and meshes, and computes the frames. The scene and window live behind the umbx functions, so the
 * order of calls matters: each frame starts from the rotation that the previous one left. Failures
 * come back as exceptions or as a writer's non-zero result, and both end in exit status 1. Signal
 * handling is separate and has to be installed before the run.
 */
#include "RunLoop.h"

#include "Clock.h"
#include "ImageWriters.h"
#include "Noise.h"
#include "Options.h"

#include "SimpleUMBX.h"
#include "Umbravis/AtomicFile.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace skiascan
{

namespace
{

// Removes the unfinished file, then lets the signal end the process: raised with
// its default action, it is delivered once the handler returns.
void endOnInterrupt(int signal_number)
{
    // Comes before the signal is raised again, because the default action ends the process and
    // leaves no later chance to clean up.
    Umbravis::AtomicFile::removeUnfinished();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
}

// Builds the simulation and runs the frames; every failure propagates to the caller.
int runSimulation(const RunSettings& settings, const OutputNamePattern& pattern)
{
    std::printf("%s\n", umbx::getVersionOfSimpleUMBX().c_str());
    std::printf("%s\n", umbx::getVersionOfCoreUMBX().c_str());

    std::printf("Creating OpenGL Context and Window\n");
    umbx::createWindow(-1, false);
    // Without a window nothing can be computed: stop here, not at the first frame.
    if (!umbx::hasActiveWindow())
    {
        // getenv returns null for an unset variable, and a null pointer must not be appended to a
        // std::string, hence the fallback to an empty text below.
        const char* display = std::getenv("DISPLAY");
        throw std::runtime_error(std::string("no OpenGL 2.1 or later context can be created on "
                                             "the display ") +
                                 (display ? display : "") +
                                 ": skiascan needs one to compute radiographs");
    }

    std::printf("Setting OpenGL Context Window size %d x %d \n", settings.windowSize,
                settings.windowSize);
    umbx::setWindowSize(settings.windowSize, settings.windowSize, -1);

    const auto& s = settings.source;
    std::printf("Setting source position %f x %f x %f [cm]\n", s[0], s[1], s[2]);
    umbx::setSourcePosition(s[0], s[1], s[2], "cm");
    umbx::usePointSource();

    std::printf("Setting monochromatic energy %f MeV\n", settings.energy);
    umbx::setMonoChromatic(settings.energy, "MeV", 1000);

    const auto& d = settings.detector;
    std::printf("Setting detector position %f x %f x %f [cm]\n", d[0], d[1], d[2]);
    umbx::setDetectorPosition(d[0], d[1], d[2], "cm");

    const auto& up = settings.upVector;
    std::printf("Setting detector up vector %f x %f x %f\n", up[0], up[1], up[2]);
    umbx::setDetectorUpVector(up[0], up[1], up[2]);

    std::printf("Setting detector pixels %d x %d [%f mm]\n", settings.columns, settings.rows,
                settings.pixelSize);
    // parseArguments accepts only sides of at least 1 pixel, so the casts to unsigned cannot wrap.
    umbx::setDetectorNumberOfPixels(unsigned(settings.columns), unsigned(settings.rows));
    umbx::setDetectorPixelSize(settings.pixelSize, settings.pixelSize, "mm");

    std::printf("Reading polygon mesh files...\n");
    for (int k = 0; k < settings.meshCount; ++k)
    {
        const MeshEntry& mesh = settings.meshes[k];
        std::printf("[%d] %s (%s) <= %f (g/cm3)\n", k, mesh.fileName.c_str(), mesh.label.c_str(),
                    mesh.density);
        umbx::loadMeshFile(mesh.label, mesh.fileName, "mm");
        umbx::setHounsfieldUnit(mesh.label, 1000);
        umbx::setDensity(mesh.label, mesh.density, "g/cm3");
    }

    const auto& r = settings.rotation;
    if (r[0] != 0.0f || r[1] != 0.0f || r[2] != 0.0f)
    {
        std::printf("Rotating scene by %f %f %f\n", r[0], r[1], r[2]);
        // Rotations about different axes do not commute: the order x, y, z is part of what the
        // three angles mean. Zero angles are skipped, so 0 0 90 makes a single call.
        if (r[0] != 0.0f)
            umbx::rotateScene(r[0], 1, 0, 0);
        if (r[1] != 0.0f)
            umbx::rotateScene(r[1], 0, 1, 0);
        if (r[2] != 0.0f)
            umbx::rotateScene(r[2], 0, 0, 1);
    }

    // A step of 0 gives one frame; a step of 7 over 360 degrees gives 51, since 360 / 7 = 51.4 is
    // truncated.
    const int frames = frameCount(settings.ctStep, settings.ctRange);
    // Both limits at 0, the defaults, stand for "measure the scale"; one non-zero limit is enough
    // to make both fixed.
    const bool automatic_scale = settings.scaleMin == 0.0f && settings.scaleMax == 0.0f;
    float scale_min = settings.scaleMin;
    float scale_max = settings.scaleMax;
    bool write_failed = false;

    for (int i = 0; i < frames; ++i)
    {
        // With a conversion such as "%04d", frame 7 gets "0007" in its name; a pattern without one
        // gives the same name for every frame.
        const std::string file_name = pattern.format(i);

        std::printf("[%d] Computing Xray Image ...\n", i);
        const std::int64_t start = getTimeInMilliseconds();
        umbx::computeXRayImage();
        const std::int64_t stop = getTimeInMilliseconds();
        std::printf("[%d] Computing Xray Image took %lld ms...\n", i, (long long)(stop - start));

        RowImage image = umbx::getLastImage();
        // Noise goes in before the range is measured, so an automatic scale spans the noisy
        // values. That scale is measured anew for each frame, so equal grey levels in two frames
        // need not mean equal image values.
        addNoise(image, settings.noise, programNoiseGenerator());
        if (automatic_scale)
            findValueRange(image, scale_min, scale_max);

        float lo, hi;
        findValueRange(image, lo, hi);
        // at(0) throws on an image without rows, which ends the run through the handler in
        // runSkiascan.
        std::printf("[%d] Xray Image: %d x %d pixels [%f,%f]\n", i, int(image.at(0).size()),
                    int(image.size()), lo, hi);

        // The last character alone picks the format: "xray.tif" ends in 'f' and goes to the TIFF
        // writer, "xray.pgm" in 'm' to the PGM writer. The |= keeps an earlier failure while the
        // remaining frames still run.
        const char last = file_name.empty() ? '\0' : file_name.back();
        if (last == 'f')
            write_failed |= writeTIFF(file_name, image, scale_min, scale_max) != 0;
        else if (last == 'm')
            write_failed |=
                writePGM(file_name, image, scale_min, scale_max, settings.pgmRange) != 0;

        // Turning after the write leaves frame 0 at the initial rotation and frame i at i steps
        // from it. The last frame is followed by a turn too: four frames of 90 degrees show 0, 90,
        // 180 and 270, and the scene ends at 360.
        if (settings.ctStep != 0.0f)
        {
            std::printf("[%d] Rotating scene by 0 0 %f\n", i, settings.ctStep);
            umbx::rotateScene(settings.ctStep, 0, 0, 1);
        }
    }

    if (settings.show)
    {
        umbx::displayScene(true, -1);
        std::printf("press any key to exit...");
        // The prompt has no newline, so a line-buffered stdout would hold it back while getchar
        // waits.
        std::fflush(stdout);
        std::getchar();
    }
    return write_failed ? 1 : 0;
}

} // namespace

void installInterruptCleanup()
{
    for (const int signal_number : Umbravis::AtomicFile::kInterruptSignals)
    {
        struct sigaction previous = {};
        // A null new action above only queries the current one. sa_handler is meaningful only
        // without SA_SIGINFO, so the flag is tested first; a signal whose state cannot be read is
        // left alone.
        if (sigaction(signal_number, nullptr, &previous) != 0 ||
            (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN))
            continue; // nohup and background jobs: an ignored signal stays ignored
        struct sigaction action = {};
        action.sa_handler = endOnInterrupt;
        // One cleanup at a time: the others wait until the first has ended the process.
        sigemptyset(&action.sa_mask);
        for (const int held : Umbravis::AtomicFile::kInterruptSignals)
            sigaddset(&action.sa_mask, held);
        sigaction(signal_number, &action, nullptr);
    }
}

int runSkiascan(int argc, const char* const* argv)
{
    RunSettings settings;
    setenv("DISPLAY", ":0.0", 1);

    if (argc < 2)
    {
        printUsage(stdout);
        return 1;
    }

    OutputNamePattern pattern;
    std::string error;
    const ParseStatus status = parseArguments(argc, argv, settings, pattern, error);
    // Printed before the status is looked at, so the ignored arguments are reported even when the
    // run stops with the usage text or an error.
    for (const std::string& argument : settings.ignoredArguments)
        std::fprintf(stderr, "skiascan: ignored argument %s\n", argument.c_str());
    switch (status)
    {
    case ParseStatus::usage:
        printUsage(stdout);
        return 1;
    case ParseStatus::error:
        std::fprintf(stderr, "skiascan: %s\n", error.c_str());
        return 1;
    case ParseStatus::ok:
        break;
    }

    // Must be set before runSimulation creates the context, since Mesa reads this variable when it
    // sets up its driver.
    if (settings.soft)
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);

    try
    {
        return runSimulation(settings, pattern);
    }
    catch (const std::exception& e)
    {
        // stdout may be buffered while stderr is not; flushing first keeps the progress lines
        // ahead of the error message when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "FATAL ERROR:\t%s\n", e.what());
        return 1;
    }
}

} // namespace skiascan
