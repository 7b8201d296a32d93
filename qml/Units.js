.pragma library

// One way to show a distance or a length everywhere: kilometres after a space, to the whole
// metre below 100 km and to the whole kilometre beyond, where metres tell nothing.
function kilometresText(metres) {
    var kilometres = Math.abs(metres) < 100000 ? Math.round(metres) / 1000
                                               : Math.round(metres / 1000);
    return kilometres + " km";
}

// A length read off the map, as the scale bar gives it: kilometres to two decimals.
function kilometresToHundredthsText(metres) {
    return Math.round(metres / 10) / 100 + " km";
}
