import QtQuick 2.15

// The landmark categories: a tap chooses one, press and hold removes one, the add image makes
// one. It destroys itself when it ends.
Item {
    id: selector

    property var categories: landmarks.categories()
    property var selectedCategories: []
    property bool allowSelectingMultipleCategories: false
    property bool allowAdding: true
    property bool showCloseButton: true
    property bool destroyOnFinish: true
    // A question or input box of the selector is open.
    property bool deactive: false
    property string selectedCategory: ""

    signal ready(var categories)
    signal exited()

    function finish() {
        if (destroyOnFinish)
            selector.destroy()
    }

    function reset() {
        selectedCategories = []
        categories = landmarks.categories()
    }

    function choose(name) {
        if (!allowSelectingMultipleCategories) {
            ready(name)
            finish()
            return
        }
        var chosen = selectedCategories.slice()
        var at = chosen.indexOf(name)
        if (at < 0)
            chosen.push(name)
        else
            chosen.splice(at, 1)
        selectedCategories = chosen
    }

    function dialog(file, properties) {
        var box = Qt.createComponent(file).createObject(selector.parent, properties)
        box.anchors.centerIn = selector.parent
        box.z = selector.z + 1
        deactive = true
        return box
    }

    function askRemove(name) {
        selectedCategory = name
        var question = dialog("YesNoBox.qml", {
            "objectName": "removeCategoryQuestion",
            "destroyOnFinish": true,
            "topic": "Remove category " + name + "?"
        })
        question.yesClicked.connect(function() {
            selector.deactive = false
            if (!landmarks.removeCategory(selector.selectedCategory)) {
                Notices.post("Failed to remove category.", -1, 5000)
                return
            }
            Notices.post("Category " + selector.selectedCategory + " removed successfully.", 1, 5000)
            selector.reset()
        })
        question.noClicked.connect(function() { selector.deactive = false })
    }

    // A name of blanks only is no name.
    function add(name) {
        deactive = false
        if (name.trim() === "") {
            Notices.post("Category name is not set.", 0, 5000)
            return
        }
        if (!landmarks.saveCategory(name)) {
            Notices.post("Failed to add category.", -1, 5000)
            return
        }
        Notices.post("Category " + name + " added successfully.", 1, 5000)
        reset()
    }

    function askName() {
        var input = dialog("TextInputBox.qml", {
            "objectName": "categoryNameInput",
            "topicText": "Category name"
        })
        input.ready.connect(selector.add)
        input.exited.connect(function() { selector.deactive = false })
    }

    width: visual.theme.mediumBoxWidth
    height: visual.theme.mediumBoxHeight
    opacity: 0
    visible: opacity > 0

    ZorviRectangle {
        anchors.fill: parent

        MouseArea {
            anchors.fill: parent
        }
    }

    ListView {
        objectName: "categoryList"
        anchors.fill: parent
        anchors.margins: 20
        anchors.bottomMargin: selector.allowSelectingMultipleCategories ? 80 : 40
        spacing: 5
        clip: true
        model: selector.categories
        delegate: TextButton {
            width: ListView.view.width
            text: modelData
            capitalize: true
            selected: selector.selectedCategories.indexOf(modelData) >= 0
            onClicked: {
                if (!selector.deactive)
                    selector.choose(modelData)
            }
            onPressAndHold: {
                if (!selector.deactive)
                    selector.askRemove(modelData)
            }
        }
    }

    TextButton {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 40
        visible: selector.allowSelectingMultipleCategories
        text: "OK"
        onClicked: {
            if (selector.deactive)
                return
            selector.ready(selector.selectedCategories)
            selector.finish()
        }
    }

    Image {
        objectName: "addCategoryButton"
        anchors.horizontalCenter: parent.right
        anchors.verticalCenter: parent.bottom
        visible: selector.allowAdding
        source: visual.theme.images.addImage

        MouseArea {
            anchors.fill: parent
            enabled: !selector.deactive
            onClicked: selector.askName()
        }
    }

    CloseButton {
        visible: selector.showCloseButton
        selectable: !selector.deactive
        onClicked: {
            selector.exited()
            selector.finish()
        }
    }

    states: [
        // While its question or input box is open, that box alone stands over the page.
        State {
            name: "show"
            PropertyChanges { target: selector; opacity: selector.deactive ? 0 : 1 }
        }
    ]

    transitions: Transition {
        NumberAnimation { property: "opacity"; duration: 200 }
    }
}
