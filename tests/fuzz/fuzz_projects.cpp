// One page of the project list, read as the home screen and the console client read it.
#include "core/api/http_client.h"
#include "fuzz_harness.h"
#include "models/project.h"

#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::world();
    fuzz::answerWith(demo::kPathProjects, fuzz::bytes(data, size), 1);
    const QJsonObject body{{"currentPage", 1}, {"pageSize", 6}};
    const auto response =
        fuzz::settle(HttpClient::post(QString::fromLatin1(demo::kPathProjects), nullptr, body));
    if (!response || !response->success)
        return 0;
    try {
        const ProjectPage page = ProjectPage::fromData(response->data);
        for (const Project &item : page.items) {
            item.numericId();
            item.createdDate();
            subjectText(item.subject);
        }
    } catch (const LexoriaError &) {
    }
    return 0;
}
