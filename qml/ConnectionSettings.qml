import QtQuick 2.15

// The proxy page: type, host, port, user and password of the proxy of every HTTP request.
SettingsBox {
    id: page

    property string proxyType: app.proxyType()
    property string proxyHost: app.proxyHost()
    property int proxyPort: app.proxyPort()
    property string proxyUser: app.proxyUser()
    property string proxyPassword: app.proxyPassword()
    property var proxyTypes: app.proxyTypes()

    signal exited()

    // Every input shares the one software input panel.
    function closeInputPanels() {
        hostInput.closeSoftwareInputPanel()
    }

    function nextProxyType() {
        var index = proxyTypes.indexOf(typeButton.text)
        typeButton.text = proxyTypes[(index + 1) % proxyTypes.length]
    }

    // A port is a whole number up to 65535; a proxy in use needs one above 0.
    function validPort(text, type) {
        if (!/^[0-9]{1,5}$/.test(text))
            return false
        var port = parseInt(text, 10)
        return port <= 65535 && (port > 0 || type === "No proxy")
    }

    function readProxy() {
        proxyType = app.proxyType()
        proxyHost = app.proxyHost()
        proxyPort = app.proxyPort()
        proxyUser = app.proxyUser()
        proxyPassword = app.proxyPassword()
        typeButton.text = proxyType
        hostInput.text = proxyHost
        portInput.text = proxyPort.toString()
        userInput.text = proxyUser
        passwordInput.text = proxyPassword
    }

    function setProxy() {
        closeInputPanels()
        var type = typeButton.text
        var portText = portInput.text.trim()
        var host = hostInput.text.trim()
        if (type !== "No proxy" && host === "") {
            Notices.post("Invalid proxy host.", -1, 5000)
            return
        }
        if (!validPort(portText, type)) {
            Notices.post("Invalid proxy port.", -1, 5000)
            return
        }
        if (app.setProxy(type, host, parseInt(portText, 10), userInput.text,
                         passwordInput.text)) {
            if (type === "No proxy")
                Notices.post("Proxy disabled.", 1, 0, "proxy")
            else
                Notices.post(type + " proxy set.", 1, 0, "proxy")
        } else {
            Notices.post("Failed to change proxy settings.", -1, 5000)
        }
        readProxy()
    }

    onCloseClicked: state = "hide"
    onStateChanged: {
        if (state === "hide")
            closeInputPanels()
    }
    onHidden: exited()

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

            TextButton {
                id: typeButton
                objectName: "proxyTypeButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topicText: "Proxy type"
                text: page.proxyType
                onClicked: page.nextProxyType()
            }

            ZorviTextInput {
                id: hostInput
                objectName: "proxyHostInput"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topic: "Proxy host"
                text: page.proxyHost
                onAccepted: portInput.forceActiveFocus()
            }

            ZorviTextInput {
                id: portInput
                objectName: "proxyPortInput"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topic: "Proxy port"
                text: page.proxyPort.toString()
                onAccepted: userInput.forceActiveFocus()
            }

            ZorviTextInput {
                id: userInput
                objectName: "proxyUserInput"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topic: "Proxy user"
                text: page.proxyUser
                onAccepted: passwordInput.forceActiveFocus()
            }

            ZorviTextInput {
                id: passwordInput
                objectName: "proxyPasswordInput"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                topic: "Proxy password"
                text: page.proxyPassword
            }

            TextButton {
                objectName: "setProxyButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 310
                text: "Set proxy"
                onClicked: page.setProxy()
            }
        }
    }
}
