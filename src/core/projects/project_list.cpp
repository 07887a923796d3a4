/*
 * Reads the project list from the service page by page and sorts each answer into a ProjectPage, a
 * refusal or an exception. fetchPage makes one request; findProject calls it with rising page
 * numbers until the id matches or the pages run out, and hands on a page's refusal unchanged.
 */
#include "core/projects/project_list.h"

#include "core/api/http_client.h"
#include "core/errors.h"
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
    auto request = HttpClient::post(kPathProjects, context, body, {}, {.retries = HttpClient::readRetries});
    const BaseResponse response = co_await request;
    if (!response.success)
        co_return ListPage::refuse(response.msg.isEmpty() ? QStringLiteral("服务未返回结果") : response.msg);
    qCDebug(lcProjects).noquote()
        << "project page" << page
        << QJsonDocument::fromVariant(response.data.toVariant()).toJson(QJsonDocument::Compact);
    ProjectPage projects = ProjectPage::fromData(response.data);
    // findProject works out the number of pages from pageSize, so a longer page breaks the paging
    // and is thrown as a fault.
    if (projects.items.size() > pageSize)
        throw TypeError(QStringLiteral("服务返回的一页项目超过 %1 个").arg(pageSize));
    co_return projects;
}

QCoro::Task<Lookup> findProject(QString projectId, QObject *context) {
    int pages = 1;
    for (int page = 1; page <= pages; ++page) {
        auto fetch = fetchPage(page, context);
        const ListPage result = co_await fetch;
        if (!result.ok())
            co_return Lookup::refuse(result.refusal());
        for (const Project &item : result->items) {
            if (item.id == projectId)
                co_return item;
        }
        // Ends the search even when total promises more pages.
        if (result->items.isEmpty())
            break;
        // Starts at 1 so the first request happens, then follows the latest total.
        pages = pagination::pageCount(result->total, pageSize);
    }
    co_return Lookup::refuse(QString());
}

} // namespace projects
