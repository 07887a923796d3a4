#pragma once

#include "models/project.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// The teacher's essay projects, as the home screen and the console client list them.
namespace projects {

constexpr int pageSize = 6;

struct ListPage {
    bool ok = false;
    QString refusal; // the envelope's msg when ok is false; "服务未返回结果" when it has none
    ProjectPage page;
};

// One page of the list (from 1). Throws HttpError (after the client's toast) and TypeError
// for a malformed page. context: the screen, for the loading overlay (may be nullptr).
QCoro::Task<ListPage> fetchPage(int page, QObject *context);

struct Lookup {
    std::optional<Project> item;
    QString refusal; // set when a page was refused
};

// Pages through the list until the project with this id turns up, so the caller has the
// project exactly as the list gives it.
QCoro::Task<Lookup> findProject(QString projectId, QObject *context);

} // namespace projects
