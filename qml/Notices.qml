pragma Singleton
import QtQuick 2.15

// Where any page posts a message for the user: post(text, type, duration) with type 1 positive,
// 0 neutral, -1 negative and the duration in ms (0 means the default). The root page's Notice
// shows what is posted, so a page needs no part of the root to speak.
QtObject {
    signal posted(var text, var type, var duration)

    function post(text, type, duration) {
        posted(text, type, duration);
    }
}
