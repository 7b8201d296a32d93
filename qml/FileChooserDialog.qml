import QtQuick 2.15
import Qt.labs.folderlistmodel 2.15

// The program's own file picker.
Item {
    id: fileChooser

    property alias folder: folderModel.folder
    property alias nameFilters: folderModel.nameFilters
    property string topic: String(folderModel.folder)
    property bool destroyOnFinish: false
    property bool showCloseButton: true
    // Where the chooser starts, or in its documents folder; a file URL.
    property string homeFolder: ""

    signal fileSelected(string filename)
    signal exited

    function finish() {
        fileChooser.state = fileChooser.destroyOnFinish ? "exitAndDestroy" : "hide";
    }

    function open(entryName, url, isFolder) {
        if (!isFolder) {
            fileChooser.fileSelected(String(url));
            fileChooser.finish();
        } else if (entryName === "..") {
            folderModel.folder = folderModel.parentFolder;
        } else if (entryName !== ".") {
            folderModel.folder = url;
        }
    }

    width: 370
    height: 320
    opacity: 0
    visible: opacity > 0
    state: "hide"

    FolderListModel {
        id: folderModel
        folder: documentsListing.count > 0 ? documentsListing.get(0, "fileURL")
                                           : fileChooser.homeFolder
        showDotAndDotDot: true
        showDirsFirst: true
    }

    // The chooser opens where the program's save dialogs open: in the documents folder "MyDocs"
    // of the home folder when there is one.
    FolderListModel {
        id: documentsListing
        folder: fileChooser.homeFolder
        nameFilters: ["MyDocs"]
        showFiles: false
        showDotAndDotDot: false
    }

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    ZorviRectangle {
        id: header
        width: parent.width
        height: 38

        // One line clear of the rounded corners; a long path gives up its start, never the
        // folder shown.
        Text {
            objectName: "folderText"
            anchors.fill: parent
            anchors.leftMargin: 15
            anchors.rightMargin: 25
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 16
            font.bold: true
            elide: Text.ElideLeft
            textFormat: Text.PlainText
            color: visual.theme.topicTextColor
            text: {
                var index = fileChooser.topic.indexOf("///");
                return index < 0 ? fileChooser.topic : fileChooser.topic.substring(index + 3);
            }
        }
    }

    ListView {
        objectName: "entries"
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 15
        spacing: 10
        clip: true
        model: folderModel
        delegate: Text {
            width: ListView.view.width
            height: 30
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 20
            font.bold: true
            elide: Text.ElideLeft
            textFormat: Text.PlainText
            color: fileIsDir ? visual.theme.normalTextColor : visual.theme.topicTextColor
            text: fileIsDir ? fileName + "/" : fileName

            MouseArea {
                anchors.fill: parent
                onClicked: fileChooser.open(fileName, fileURL, fileIsDir)
            }
        }
    }

    CloseButton {
        visible: fileChooser.showCloseButton
        onClicked: fileChooser.finish()
    }

    states: [
        State {
            name: "show"
            PropertyChanges { target: fileChooser; opacity: 1 }
        },
        State {
            name: "hide"
            PropertyChanges { target: fileChooser; opacity: 0 }
            StateChangeScript { script: fileChooser.exited() }
        },
        State {
            name: "exitAndDestroy"
            StateChangeScript {
                script: {
                    fileChooser.exited();
                    fileChooser.destroy();
                }
            }
        }
    ]

    transitions: Transition {
        NumberAnimation { properties: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
    }
}
