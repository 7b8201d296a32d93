import QtQuick 2.15

// Background of every box and button.
Rectangle {
    color: visual.theme.boxColor
    border.color: visual.theme.boxBorderColor
    border.width: visual.theme.boxBorderWidth
    radius: visual.theme.boxRadius
    opacity: visual.theme.boxOpacity
}
