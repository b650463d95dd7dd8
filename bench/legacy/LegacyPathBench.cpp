// The configuration database's path walk beside libxml2's XPath on the same question: the
// element after a list of 10 000 items ("/VM/config/big/last"), which both must reach by passing
// every item. The two run as interleaved halves of each iteration, so they share the machine's
// load. The XPath side is what a caller of the database would otherwise do: compile and
// evaluate the expression on a context, and free the result.
#include "legacy/ZXBHelper.h"
#include "support/Ratio.h"

#include <benchmark/benchmark.h>
#include <libxml/xpath.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

constexpr int kItems = 10000;
constexpr int kLookupsPerHalf = 20;
constexpr const char* kPath = "/VM/config/big/last";

xmlDocPtr BigDocument() {
    std::string xml = "<VM><config><big type=\"list\">";
    for (int i = 0; i < kItems; ++i)
        xml += "<item><id>" + std::to_string(i) + "</id></item>";
    xml += "<last>found</last></big></config></VM>";
    return ZXBMod::ZXBHelper_ReadMemory(xml, ZXBMod::kFragmentOptions);
}

void BM_PathWalk10000Items(benchmark::State& state) {
    xmlDocPtr doc = BigDocument();
    if (doc == nullptr) {
        state.SkipWithError("document not built");
        return;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    using Clock = std::chrono::steady_clock;
    bool subjectFirst = true;
    for (auto _ : state) {
        double subject = 0;
        double reference = 0;
        for (int half = 0; half < 2; ++half) {
            const auto start = Clock::now();
            if ((half == 0) == subjectFirst) {
                for (int i = 0; i < kLookupsPerHalf; ++i)
                    benchmark::DoNotOptimize(ZXBMod::ZXBHelper_GetXmlNodePtr(root, kPath, false));
                subject = std::chrono::duration<double>(Clock::now() - start).count();
            } else {
                for (int i = 0; i < kLookupsPerHalf; ++i) {
                    context->node = root;
                    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST kPath, context);
                    if (result == nullptr || result->nodesetval == nullptr || result->nodesetval->nodeNr != 1)
                        std::abort();
                    benchmark::DoNotOptimize(result->nodesetval->nodeTab[0]);
                    xmlXPathFreeObject(result);
                }
                reference = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        subjectFirst = !subjectFirst;
        tolmbench::RecordPair(state, subject, reference);
    }
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
}
BENCHMARK(BM_PathWalk10000Items)->Repetitions(7)->UseRealTime();

TOLM_BENCH_PAIRED_RATIO("BM_PathWalk10000Items", "libxml2 XPath",
                        "Path walk to the element after a 10 000-item list, 20 lookups");

} // namespace
