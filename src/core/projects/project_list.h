#pragma once

#include "core/result.h"
#include "models/project.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// The teacher's essay projects, as the home screen and the console client list them.
namespace projects {

constexpr int pageSize = 6;

// Refused: the envelope's msg, "服务未返回结果" when it has none.
using ListPage = Result<ProjectPage>;

// One page of the list (from 1). Throws HttpError (after the client's toast) and TypeError
// for a malformed page. context: the screen, for the loading overlay (may be nullptr).
QCoro::Task<ListPage> fetchPage(int page, QObject *context);

// Refused: a page's refusal, or an empty text when the project is not in the list.
using Lookup = Result<Project>;

// Pages through the list until the project with this id turns up, so the caller has the
// project exactly as the list gives it.
QCoro::Task<Lookup> findProject(QString projectId, QObject *context);

} // namespace projects
