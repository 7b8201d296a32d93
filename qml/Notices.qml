pragma Singleton
import QtQuick 2.15

// Where any page posts a message for the user: post(text, type, duration, kind) with type 1
// positive, 0 neutral, -1 negative and the duration in ms (0 means the default). The root page's
// Notice shows what is posted, so a page needs no part of the root to speak. The kind is
// optional: a job's progress gives one, so that its newest notice takes the place of an older
// one still waiting to be shown.
QtObject {
    signal posted(var text, var type, var duration, var kind)

    function post(text, type, duration, kind) {
        posted(text, type, duration, kind === undefined ? "" : kind);
    }
}
