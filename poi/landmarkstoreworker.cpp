/*
 * Turns a landmark request into a result: run() opens the database connection if there is none
 * yet, then passes the request to the step for its kind, which fills in the result in place. A
 * step that returns early leaves success untouched and gives only the error text. Import and
 * export also work on a file. A failed read drops what was staged, and an export's content is
 * complete in memory before its target is touched.
 */
#include "poi/landmarkstoreworker.h"

#include "geo/wholefilewriter.h"
#include "poi/landmarkfilereader.h"
#include "poi/landmarkfilewriter.h"

#include <QFileInfo>

LandmarkStoreWorker::LandmarkStoreWorker(const QString &path, const std::atomic<bool> *closing)
    : m_path(path)
    , m_closing(closing)
{ }

LandmarkResult LandmarkStoreWorker::run(const LandmarkJob &job)
{
    LandmarkResult result;
    result.kind = job.kind;
    result.fileName = job.fileName;
    // Tested before open(), so an import refused at closing opens no connection. The other kinds
    // still run once the flag is set.
    if (*m_closing && job.kind == LandmarkJob::Import) {
        result.errorString = QStringLiteral("The landmark store is closing");
    } else if (!open()) {
        result.errorString = m_openError;
    } else {
        switch (job.kind) {
        case LandmarkJob::Fetch:
            fetch(job, &result);
            break;
        case LandmarkJob::Save:
            save(job, &result);
            break;
        case LandmarkJob::Remove:
            remove(job, &result);
            break;
        case LandmarkJob::Import:
            import(job, &result);
            break;
        case LandmarkJob::Export:
            exportTo(job, &result);
            break;
        }
    }
    return result;
}

bool LandmarkStoreWorker::open()
{
    if (m_database)
        return true;
    // Kept in a local until it has opened, so a non-null m_database means an open connection and a
    // failure leaves it null for the next attempt. The reason is copied out because the failed
    // object is destroyed on return.
    auto database = std::make_unique<LandmarkDatabase>();
    if (!database->open(m_path, BusyTimeoutMs)) {
        m_openError = database->errorString();
        return false;
    }
    m_database = std::move(database);
    return true;
}

void LandmarkStoreWorker::fetch(const LandmarkJob &job, LandmarkResult *result)
{
    result->success = m_database->fetch(job.filter, &result->landmarks);
    if (!result->success)
        result->errorString = m_database->errorString();
}

void LandmarkStoreWorker::save(const LandmarkJob &job, LandmarkResult *result)
{
    // The request is const, so the database works on a copy. That copy, with whatever save()
    // changed in it, is what the result carries back.
    Landmark landmark = job.landmark;
    result->success = m_database->save(&landmark);
    if (result->success)
        result->landmarks.append(landmark);
    else
        result->errorString = m_database->errorString();
}

void LandmarkStoreWorker::remove(const LandmarkJob &job, LandmarkResult *result)
{
    result->success = m_database->remove(job.ids, &result->count);
    if (!result->success)
        result->errorString = m_database->errorString();
}

// The file is streamed into the import's batches; a bad landmark drops them all.
void LandmarkStoreWorker::import(const LandmarkJob &job, LandmarkResult *result)
{
    if (!m_database->beginImport()) {
        result->errorString = m_database->errorString();
        return;
    }
    LandmarkFileReader reader(m_closing);
    // A batch that cannot be staged passes the database's reason on through error, because after a
    // failed read only the reader's text is reported.
    const bool read
        = reader.read(job.fileName, [this](const QList<Landmark> &batch, QString *error) {
              if (m_database->stageImport(batch))
                  return true;
              *error = m_database->errorString();
              return false;
          });
    if (!read) {
        m_database->abortImport();
        result->errorString = reader.errorString();
        return;
    }
    result->success = m_database->commitImport(job.categoryId, &result->count);
    if (!result->success)
        result->errorString = m_database->errorString();
}

void LandmarkStoreWorker::exportTo(const LandmarkJob &job, LandmarkResult *result)
{
    // Only the category is set, so the export is not given the box of the view.
    LandmarkFilter filter;
    filter.categoryId = job.categoryId;
    QList<Landmark> landmarks;
    QByteArray content;
    if (!m_database->fetch(filter, &landmarks)) {
        result->errorString = m_database->errorString();
        return;
    }
    if (!LandmarkFileWriter::write(landmarks, job.format, &content, &result->errorString))
        return;
    if (!mayWrite(job, &result->errorString))
        return;
    QString error;
    if (!WholeFileWriter::replace(job.fileName, content, &error)) {
        // The two-argument arg() fills both places in one pass, so a file name that itself
        // contains "%2" is not taken for a placeholder.
        result->errorString = QStringLiteral("%1: %2").arg(job.fileName, error);
        return;
    }
    result->success = true;
    result->count = landmarks.size();
}

// The file replaces only a regular file, and only one the user chose by its full name: a name
// that was given its extension here was never confirmed.
bool LandmarkStoreWorker::mayWrite(const LandmarkJob &job, QString *error)
{
    // QFileInfo follows symbolic links, so a link to a regular file counts as a regular file.
    const QFileInfo target(job.fileName);
    if (!target.exists())
        return true;
    if (!target.isFile())
        *error = QStringLiteral("%1: not a regular file").arg(job.fileName);
    else if (!job.replaceExisting)
        *error = QStringLiteral("%1: the file exists already").arg(job.fileName);
    // A directory is refused even with replaceExisting set, and an existing regular file passes
    // only with it.
    return target.isFile() && job.replaceExisting;
}
