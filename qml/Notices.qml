pragma Singleton
import QtQuick 2.15

// Where any page posts a message for the user: post(text, type, duration, kind) with type 1
// positive, 0 neutral, -1 negative and the duration in ms (0 means the default). The root page's
// Notice shows what is posted, so a page needs no part of the root to speak. The kind is
// optional: a job's steps and progress and the state of one thing give one, so that the newest
// notice of a kind takes its older one's place; a failure gives none.
QtObject {
    signal posted(var text, var type, var duration, var kind)

    function post(text, type, duration, kind) {
        posted(text, type, duration, kind === undefined ? "" : kind);
    }
}
