import QtQuick 2.15

PlaceholderPage {
    topic: "Geocache settings"
}
