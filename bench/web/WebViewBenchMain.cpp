// The web-view benchmarks run in a JUCE application, which JUCE can re-execute as a view's
// browser process (a plain main cannot host a WebKit view). Run under a display:
//   xvfb-run -a build/release/bench/yelt_webview_benchmarks

#include "../RunBenchmarks.h"
#include "support/TestApplication.h"

int main (int argc, char* argv[])
{
    return yelt::test::TestApplication::run (argc, argv, "YeltWebViewBenchmarks",
                                             [&argc, argv] { return yelt::bench::runBenchmarks (argc, argv); });
}
