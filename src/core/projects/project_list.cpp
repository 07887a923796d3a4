#include "core/projects/project_list.h"

#include "core/api/http_client.h"
#include "core/utils/log.h"
#include "core/utils/pagination.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace projects {

namespace {
const QString kPathProjects = QStringLiteral("api/writing/ai-writing-project/get-page-project");
}

QCoro::Task<ListPage> fetchPage(int page, QObject *context) {
    QJsonObject body;
    body.insert(QStringLiteral("currentPage"), page);
    body.insert(QStringLiteral("pageSize"), pageSize);
    auto request = HttpClient::post(kPathProjects, context, body);
    const BaseResponse response = co_await request;
    ListPage result;
    if (!response.success) {
        result.refusal = response.msg.isEmpty() ? QStringLiteral("服务未返回结果") : response.msg;
        co_return result;
    }
    qCDebug(lcNet).noquote()
        << "project page" << page
        << QJsonDocument::fromVariant(response.data.toVariant()).toJson(QJsonDocument::Compact);
    result.page = ProjectPage::fromData(response.data);
    result.ok = true;
    co_return result;
}

QCoro::Task<Lookup> findProject(QString projectId, QObject *context) {
    Lookup lookup;
    int pages = 1;
    for (int page = 1; page <= pages; ++page) {
        auto fetch = fetchPage(page, context);
        const ListPage result = co_await fetch;
        if (!result.ok) {
            lookup.refusal = result.refusal;
            break;
        }
        for (const Project &item : result.page.items) {
            if (item.id == projectId) {
                lookup.item = item;
                co_return lookup;
            }
        }
        if (result.page.items.isEmpty())
            break;
        pages = pagination::pageCount(result.page.total, pageSize);
    }
    co_return lookup;
}

} // namespace projects
