import QtQuick 2.15
import ".."

// Adds a WMS server: its address and name, then the layers to keep from its capabilities.
Item {
    id: page

    property bool waiting: false

    signal exited()

    function start() {
        urlInput.closeSoftwareInputPanel() // the panel is shared by every input
        if (wmsManager.initAddWms(nameInput.text, urlInput.text, refererInput.text) !== 1) {
            Notices.post("Invalid name/URL or name already exists.", -1, 5000)
            return
        }
        form.visible = false
        waiting = true
    }

    // The page reports before it asks to be closed: closing it destroys it.
    function finish(layers) {
        if (!wmsManager.finishAddWms(layers)) {
            Notices.post("Error.", -1, 5000)
            showForm()
            return
        }
        Notices.post("WMS server added successfully.", 1, 5000)
        page.exited()
    }

    // A failed addition brings the form back as the user filled it in, to mend and retry.
    function showForm() {
        waiting = false
        form.visible = true
    }

    function selectLayers() {
        waiting = false
        var selector = layerSelector.createObject(page)
        selector.items = wmsManager.addWmsLayers()
    }

    anchors.fill: parent

    ZorviRectangle {
        id: form
        objectName: "wmsAdderForm"
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }

        Flickable {
            id: flickable
            anchors.fill: parent
            anchors.topMargin: 20
            anchors.bottomMargin: 20
            clip: true
            flickableDirection: Flickable.VerticalFlick
            contentWidth: width
            contentHeight: column.height + 40

            Column {
                id: column
                width: flickable.width
                spacing: 15

                ZorviTextInput {
                    id: urlInput
                    objectName: "wmsUrlInput"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 310
                    topic: "WMS server URL"
                    onAccepted: nameInput.forceActiveFocus()
                }

                ZorviTextInput {
                    id: nameInput
                    objectName: "wmsNameInput"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 310
                    topic: "Name"
                }

                ZorviTextInput {
                    id: refererInput
                    objectName: "wmsRefererInput"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 310
                    topic: "Referer (optional)"
                }

                TextButton {
                    objectName: "wmsContinueButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 310
                    text: "Continue"
                    selectable: urlInput.text !== "" && nameInput.text !== ""
                    onClicked: page.start()
                }
            }
        }

        CloseButton {
            onClicked: page.exited()
        }
    }

    // The capabilities request is under way.
    ZorviRectangle {
        objectName: "wmsAdderWaiting"
        anchors.centerIn: parent
        width: parent.width
        height: 120
        visible: page.waiting

        MouseArea {
            anchors.fill: parent
        }

        Text {
            anchors.centerIn: parent
            width: parent.width - 40
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            textFormat: Text.PlainText
            font.pixelSize: 20
            color: visual.theme.topicTextColor
            text: "Reading the layers of " + nameInput.text + "..."
        }

        CloseButton {
            onClicked: page.exited()
        }
    }

    Component {
        id: layerSelector

        ItemSelector {
            objectName: "wmsLayerSelector"
            anchors.centerIn: parent
            topic: "Select WMS server"
            allowSelectingMultipleItems: true
            destroyOnExit: true
            onReady: page.finish(items)
            onExited: page.exited()
        }
    }

    Connections {
        target: wmsManager
        enabled: page.waiting
        function onAddWmsLayersReady() {
            page.selectLayers()
        }
        function onAddWmsError(error) {
            Notices.post("Error adding WMS: " + error, -1, 10000)
            page.showForm()
        }
    }
}
