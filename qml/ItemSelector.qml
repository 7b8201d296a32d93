import QtQuick 2.15

// A list from which the user picks one entry, or several with the OK image.
Item {
    id: itemSelector

    property string topic: ""
    property var items: []
    property var itemSelected: []
    property int selectedCount: 0
    property bool allowSelectingMultipleItems: false
    property bool showCloseButton: true
    property bool destroyOnExit: false
    readonly property bool allSelected: items.length > 0 && selectedCount === items.length

    signal ready(var items, var indexes)
    signal exited

    function finish() {
        if (itemSelector.destroyOnExit)
            itemSelector.destroy();
    }

    function entryClicked(index) {
        if (!itemSelector.allowSelectingMultipleItems) {
            itemSelector.ready(itemSelector.items[index], index);
            itemSelector.finish();
            return;
        }
        var flags = itemSelector.itemSelected.slice();
        flags[index] = !flags[index];
        itemSelector.selectedCount += flags[index] ? 1 : -1;
        itemSelector.itemSelected = flags;
    }

    function toggleAll() {
        var select = !itemSelector.allSelected;
        var flags = [];
        for (var i = 0; i < itemSelector.items.length; ++i)
            flags.push(select);
        itemSelector.selectedCount = select ? itemSelector.items.length : 0;
        itemSelector.itemSelected = flags;
    }

    function reportSelection() {
        var texts = [];
        var indexes = [];
        for (var i = 0; i < itemSelector.items.length; ++i) {
            if (itemSelector.itemSelected[i]) {
                texts.push(itemSelector.items[i]);
                indexes.push(i);
            }
        }
        itemSelector.ready(texts, indexes);
        itemSelector.finish();
    }

    onItemsChanged: {
        var flags = [];
        for (var i = 0; i < items.length; ++i)
            flags.push(false);
        selectedCount = 0;
        itemSelected = flags;
    }

    width: visual.theme.boxWidth
    height: visual.theme.maxBoxHeight

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    ZorviTopic {
        id: topicText
        x: 20
        y: 20
        width: parent.width - 40
        elide: Text.ElideRight
        visible: itemSelector.topic !== ""
        text: itemSelector.topic
    }

    ListView {
        id: list
        anchors.top: topicText.visible ? topicText.bottom : parent.top
        anchors.topMargin: 20
        anchors.bottom: multipleRow.visible ? multipleRow.top : parent.bottom
        anchors.bottomMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 40
        spacing: 5
        clip: true
        model: itemSelector.items
        delegate: TextButton {
            width: list.width
            capitalize: true
            wrapText: true
            text: modelData
            selected: itemSelector.allowSelectingMultipleItems && itemSelector.itemSelected[index] === true
            onClicked: itemSelector.entryClicked(index)
        }
    }

    Row {
        id: multipleRow
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 20
        visible: itemSelector.allowSelectingMultipleItems

        TextButton {
            width: 200
            anchors.verticalCenter: parent.verticalCenter
            text: itemSelector.allSelected ? "Deselect all" : "Select all"
            onClicked: itemSelector.toggleAll()
        }

        Image {
            source: visual.theme.images.okImage

            MouseArea {
                anchors.fill: parent
                onClicked: itemSelector.reportSelection()
            }
        }
    }

    CloseButton {
        visible: itemSelector.showCloseButton
        onClicked: {
            itemSelector.exited();
            itemSelector.finish();
        }
    }
}
