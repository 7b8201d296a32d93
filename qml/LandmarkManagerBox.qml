import QtQuick 2.15

PlaceholderPage {
    topic: "Landmark management"
}
