// A whole harvest whose first page of the report list is the input; later pages ask for a
// project the demo teacher does not have, which the service answers with an empty page.
#include "core/download/report_harvester.h"
#include "fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::World &w = fuzz::world();
    fuzz::answerWith(demo::kPathReports, fuzz::bytes(data, size), 1);
    Project project;
    project.id = QStringLiteral("987654");
    project.title = QStringLiteral("模糊测试");
    project.subject = QStringLiteral("1");
    ReportHarvester harvester(project, w.saveFolder);
    fuzz::settle(harvester.run());
    fuzz::checkNothingOutsideSaveFolder();
    return 0;
}
