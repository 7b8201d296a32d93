import QtQuick 2.15
import ".."

// Edits a WMS server's connection settings and the descriptions of its layers.
Item {
    id: page

    property string server: ""
    property int layerEpsg: 0

    signal exited()

    function openServer(name) {
        server = name
        fillServer()
        serverBox.visible = true
    }

    function fillServer() {
        urlInput.text = wmsManager.url(server)
        refererInput.text = wmsManager.referer(server)
        userAgentInput.text = wmsManager.userAgent(server)
    }

    // A server without an address could serve nothing, so an empty URL is refused.
    function updateServer() {
        var url = urlInput.text.trim()
        if (url !== "" && wmsManager.updateWms(server, url, refererInput.text, userAgentInput.text))
            Notices.post("Updated successfully.", 1, 5000)
        else
            Notices.post("Update failed.", -1, 5000)
        fillServer()
    }

    function selectLayer() {
        serverBox.visible = false
        var names = wmsManager.layerNames(server)
        var epsgs = wmsManager.layerEpsgs(server)
        var entries = []
        for (var i = 0; i < names.length; ++i)
            entries.push("EPSG:" + epsgs[i] + " · " + names[i])
        layerSelector.createObject(page).items = entries
    }

    // A name may be offered in several grids: the entry chosen says which.
    function openLayer(index) {
        layerEpsg = wmsManager.layerEpsgs(server)[index]
        var info = wmsManager.layerInfo(server, wmsManager.layerNames(server)[index], layerEpsg)
        for (var i = 0; i < layerFields.count; ++i)
            layerFields.itemAt(i).text = i < info.length ? info[i] : ""
        layerBox.visible = true
    }

    function closeLayer() {
        layerBox.visible = false
        serverBox.visible = true
    }

    function fieldText(index) {
        return layerFields.itemAt(index).text.trim()
    }

    // A number as the user may write it; empty text and NaN are no numbers.
    function isNumber(text) {
        return /^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/.test(text)
    }

    function validLayerFields() {
        if (!/^[0-9]+$/.test(fieldText(2)) || parseInt(fieldText(2), 10) === 0)
            return false
        for (var i = 3; i < 10; ++i) {
            if (i !== 5 && !isNumber(fieldText(i)))
                return false
        }
        return true
    }

    function updateLayer() {
        if (!validLayerFields()) {
            Notices.post("Error.", -1, 5000)
            return
        }
        if (wmsManager.updateLayer(server, fieldText(0), layerFields.itemAt(1).text,
                                   parseInt(fieldText(2), 10), Number(fieldText(3)),
                                   Number(fieldText(4)), fieldText(5), Number(fieldText(6)),
                                   Number(fieldText(7)), Number(fieldText(8)),
                                   Number(fieldText(9)), page.layerEpsg)) {
            Notices.post("Layer info updated successfully.", 1, 5000)
            closeLayer()
        } else {
            Notices.post("Error.", -1, 5000)
        }
    }

    anchors.fill: parent
    Component.onCompleted: serverSelector.createObject(page).items = wmsManager.wmsNames()

    Component {
        id: serverSelector

        ItemSelector {
            objectName: "wmsServerSelector"
            anchors.centerIn: parent
            topic: "Select WMS server"
            destroyOnExit: true
            onReady: page.openServer(items)
            onExited: page.exited()
        }
    }

    Component {
        id: layerSelector

        ItemSelector {
            objectName: "wmsLayerSelector"
            anchors.centerIn: parent
            topic: "Select layer"
            destroyOnExit: true
            onReady: page.openLayer(indexes)
            onExited: serverBox.visible = true
        }
    }

    ZorviBox {
        id: serverBox
        objectName: "wmsServerBox"
        anchors.centerIn: parent
        visible: false
        showOkButton: true
        onOk: page.updateServer()
        onExited: page.exited()

        ZorviFlickable {
            contentWidth: width
            contentHeight: serverColumn.height

            Column {
                id: serverColumn
                width: parent.width
                spacing: 5

                ZorviTopic {
                    width: parent.width
                    elide: Text.ElideRight
                    text: page.server
                }

                TextButton {
                    objectName: "wmsEditLayerButton"
                    text: "Edit layer"
                    onClicked: page.selectLayer()
                }

                ZorviTextInput {
                    id: urlInput
                    objectName: "wmsServerUrlInput"
                    topic: "URL"
                }

                ZorviTextInput {
                    id: refererInput
                    topic: "Referer"
                }

                ZorviTextInput {
                    id: userAgentInput
                    topic: "User agent"
                }
            }
        }
    }

    ZorviBox {
        id: layerBox
        objectName: "wmsLayerBox"
        anchors.centerIn: parent
        visible: false
        showOkButton: true
        onOk: page.updateLayer()
        onExited: page.closeLayer()

        ZorviFlickable {
            contentWidth: width
            contentHeight: layerColumn.height

            Column {
                id: layerColumn
                width: parent.width
                spacing: 10

                Repeater {
                    id: layerFields
                    model: ["Name", "Title", "EPSG", "Min scale hint", "Max scale hint",
                        "Image format", "Min x", "Min y", "Max x", "Max y"]

                    ZorviTextInput {
                        objectName: "wmsLayerField" + index
                        topic: modelData
                    }
                }
            }
        }
    }
}
