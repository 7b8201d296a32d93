import QtQuick 2.15

PlaceholderPage {
    topic: "Tile download"
    inMap: true
}
