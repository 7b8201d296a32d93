import QtQuick 2.15
import QtTest 1.15
import Qt.labs.folderlistmodel 2.15
import "qrc:/qml"
import "qrc:/qml/Units.js" as Units

// The widget kit on its own, with the first theme unless a test says otherwise.
TestCase {
    id: testCase
    name: "Widgets"
    width: 480
    height: 640
    visible: true
    when: windowShown

    Loader {
        id: visual
        readonly property Item theme: item
        source: "qrc:/qml/theme_1/Visual.qml"
        onLoaded: item.portrait = true
    }

    SignalSpy { id: singleSpy; signalName: "singleClick" }
    SignalSpy { id: doubleSpy; signalName: "doubleClick" }
    SignalSpy { id: spy }

    // Started after the last click, it stops only after the area's own timer for that click: both
    // run on the same clock, so a click still waiting has been reported by then.
    Timer { id: afterTheInterval }

    Component {
        id: doubleClickArea
        DoubleClickMouseArea { width: 200; height: 200 }
    }

    Component {
        id: textButton
        TextButton { width: 300 }
    }

    Component {
        id: twoChoices
        TwoChoicesButton {}
    }

    Component {
        id: itemSelector
        ItemSelector {}
    }

    function cleanup() {
        visual.source = "qrc:/qml/theme_1/Visual.qml";
        singleSpy.clear();
        doubleSpy.clear();
        spy.target = null;
        spy.signalName = "";
        spy.clear();
        compare(qmlWarnings.take(), "");
    }

    function doubleClickAt(item, x, y) {
        mousePress(item, x, y);
        mouseDoubleClick(item, x, y);
        mouseRelease(item, x, y);
    }

    function test_doubleClickArea_data() {
        return [
            { tag: "single click", singles: 1, doubles: 0,
              run: function (area) { mouseClick(area, 50, 60); } },
            { tag: "quick double click", singles: 0, doubles: 1,
              run: function (area) { mouseClick(area, 50, 60); doubleClickAt(area, 50, 60); } },
            // The first click is reported before the second comes; the tap after it still counts.
            { tag: "slow double click, then a tap", singles: 2, doubles: 1,
              run: function (area) {
                  mouseClick(area, 50, 60);
                  tryCompare(singleSpy, "count", 1, 5000 + area.interval);
                  doubleClickAt(area, 50, 60);
                  mouseClick(area, 70, 80);
              } },
        ];
    }

    function test_doubleClickArea(data) {
        var area = createTemporaryObject(doubleClickArea, testCase);
        singleSpy.target = area;
        doubleSpy.target = area;
        data.run(area);
        afterTheInterval.interval = area.interval + 150;
        afterTheInterval.start();
        tryCompare(afterTheInterval, "running", false, 5000 + area.interval);
        compare(singleSpy.count, data.singles);
        compare(doubleSpy.count, data.doubles);
        if (data.singles > 0)
            compare(singleSpy.signalArguments[0][0], 50);
    }

    function test_singleClickWaitsForTheInterval() {
        var area = createTemporaryObject(doubleClickArea, testCase);
        singleSpy.target = area;
        mouseClick(area, 10, 10);
        compare(singleSpy.count, 0);
        singleSpy.wait(area.interval + 5000);
    }

    function test_textButton_data() {
        return [
            { tag: "plain", topic: "", selectable: true, height: 50, clicks: 1 },
            { tag: "with topic", topic: "Base map", selectable: true, height: 80, clicks: 1 },
            { tag: "not selectable", topic: "", selectable: false, height: 50, clicks: 0 },
        ];
    }

    function test_textButton(data) {
        var button = createTemporaryObject(textButton, testCase,
                                           { text: "North up", topicText: data.topic, selectable: data.selectable });
        spy.signalName = "clicked";
        spy.target = button;
        compare(button.height, data.height);
        mouseClick(button, 150, button.height - 20);
        compare(spy.count, data.clicks);
    }

    function test_twoChoicesReportsOnlyTheOtherChoice() {
        var choices = createTemporaryObject(twoChoices, testCase, { choiceOne: "Full", choiceTwo: "Half" });
        spy.signalName = "choiceOneClicked";
        spy.target = choices;
        mouseClick(choices, 75, 25);
        compare(spy.count, 0);
        spy.signalName = "choiceTwoClicked";
        mouseClick(choices, 235, 25);
        compare(spy.count, 1);
    }

    function test_itemSelectorSelectsAll() {
        var selector = createTemporaryObject(itemSelector, testCase,
                                             { items: ["a", "b", "c"], allowSelectingMultipleItems: true });
        spy.signalName = "ready";
        spy.target = selector;
        selector.toggleAll();
        compare(selector.selectedCount, 3);
        verify(selector.allSelected);
        selector.reportSelection();
        compare(spy.count, 1);
        compare(spy.signalArguments[0][0], ["a", "b", "c"]);
        compare(spy.signalArguments[0][1], [0, 1, 2]);
        selector.items = ["x"];
        compare(selector.selectedCount, 0);
    }

    // Entries alike at both ends, as a server's layers often are.
    function test_itemSelectorShowsWholeEntries() {
        var names = ["Topographic map · EPSG:3067 · contours_1_20000_colour",
                     "Topographic map · EPSG:3067 · contours_1_50000_colour", "Lakes"];
        var selector = createTemporaryObject(itemSelector, testCase, { items: names });
        var shown = 0;
        for (var i = 0; i < names.length; ++i) {
            var label = findText(selector, names[i]);
            verify(label, names[i]);
            verify(!label.truncated, names[i]);
            var button = label.parent;
            verify(label.y >= 0 && label.y + label.height <= button.height, names[i]);
            ++shown;
        }
        compare(shown, 3);
    }

    function findText(item, text) {
        for (var i = 0; i < item.children.length; ++i) {
            var child = item.children[i];
            if (child.text === text && child.truncated !== undefined)
                return child;
            var found = findText(child, text);
            if (found)
                return found;
        }
        return null;
    }

    Component {
        id: inputOnABox
        ZorviRectangle {
            width: 370
            height: 200
            ZorviTextInput {
                x: 20
                y: 40
                width: 310
                topic: "Name"
            }
        }
    }

    Component {
        id: inputBox
        TextInputBox { topicText: "Name" }
    }

    function test_textFieldIsSeenOnItsBox_data() {
        return [
            { tag: "field on a page, light theme", theme: 1, component: inputOnABox },
            { tag: "field on a page, dark theme", theme: 2, component: inputOnABox },
            { tag: "text dialog, light theme", theme: 1, component: inputBox },
            { tag: "text dialog, dark theme", theme: 2, component: inputBox },
        ];
    }

    // Where to type stands out from the box around it: the field's edge differs from the box
    // just outside it.
    function test_textFieldIsSeenOnItsBox(data) {
        visual.source = "qrc:/qml/theme_" + data.theme + "/Visual.qml";
        var box = createTemporaryObject(data.component, testCase);
        var field = findChild(box, "inputField");
        verify(field);
        var image = null;
        box.grabToImage(function (result) { image = result.image; });
        tryVerify(function () { return image !== null; });
        var middle = field.mapToItem(box, 0, field.height / 2);
        var x = Math.round(middle.x);
        var y = Math.round(middle.y);
        var edge = grabPixels.pixel(image, x + 1, y);
        var outside = grabPixels.pixel(image, x - 5, y);
        var difference = Math.abs(edge.r - outside.r) + Math.abs(edge.g - outside.g)
                + Math.abs(edge.b - outside.b);
        verify(difference > 0.5, "edge " + edge + ", outside " + outside);
    }

    Component {
        id: fileChooser
        FileChooserDialog {}
    }

    // Folders first ("." and ".." included), then the files that match, as file URLs.
    function test_fileChooser() {
        var dialog = createTemporaryObject(fileChooser, testCase,
                                           { folder: Qt.resolvedUrl("../data"), nameFilters: ["*.ini"] });
        dialog.state = "show";
        var entries = findChild(dialog, "entries");
        // The folder model lists in the background: wait until it is done and the entry is there.
        tryCompare(entries.model, "status", FolderListModel.Ready);
        tryCompare(entries, "count", 4);
        tryVerify(function () {
            var entry = entries.itemAt(50, 2 * 40 + 15);
            return entry !== null && entry.text === "map_settings.ini";
        });
        // A dialog still fading in takes no click.
        tryCompare(dialog, "opacity", 1);
        spy.signalName = "fileSelected";
        spy.target = dialog;
        mouseClick(entries, 50, 2 * 40 + 15);
        compare(spy.count, 1);
        var url = spy.signalArguments[0][0];
        verify(url.indexOf("file:///") === 0 && url.match(/\/tests\/qml\/data\/map_settings\.ini$/), url);
        compare(dialog.state, "hide");

        dialog.state = "show";
        tryCompare(dialog, "opacity", 1);
        mouseClick(entries, 50, 40 + 15);
        tryVerify(function () { return String(dialog.folder).match(/\/tests\/qml$/); }, 10000, String(dialog.folder));
    }

    function test_fileChooserStartFolder_data() {
        return [
            { tag: "home with documents folder", home: "../chooserhome", expected: /\/tests\/qml\/chooserhome\/MyDocs$/ },
            { tag: "home without documents folder", home: "../data", expected: /\/tests\/qml\/data$/ },
        ];
    }

    // The chooser opens where the program's save dialog does: the documents folder "MyDocs" of
    // the home folder when there is one, else the home folder.
    function test_fileChooserStartFolder(data) {
        var dialog = createTemporaryObject(fileChooser, testCase,
                                           { homeFolder: Qt.resolvedUrl(data.home) });
        dialog.state = "show";
        tryVerify(function () { return String(dialog.folder).match(data.expected); }, 10000,
                  String(dialog.folder));
    }

    // The path above the list takes one line; a long one gives up its start, never the end.
    function test_fileChooserPathLine() {
        var dialog = createTemporaryObject(fileChooser, testCase,
                                           { topic: "file:///home/user/MyDocs/a/long/chain/of/folders/down/to/the/last/one/tracks" });
        dialog.state = "show";
        var path = findChild(dialog, "folderText");
        compare(path.lineCount, 1);
        compare(path.elide, Text.ElideLeft);
        verify(path.truncated);
        verify(path.x + path.width <= dialog.width - 20, "clear of the close button");
    }

    function test_distanceTexts_data() {
        return [
            { tag: "nothing", metres: 0, text: "0 km" },
            { tag: "scale bar", metres: 450, text: "0.45 km" },
            { tag: "to the metre", metres: 1234.6, text: "1.235 km" },
            { tag: "route", metres: 6223.456, text: "6.223 km" },
            { tag: "far", metres: 250400.2, text: "250 km" },
        ];
    }

    // Every distance and length on the pages: kilometres after a space, to the whole metre.
    function test_distanceTexts(data) {
        compare(Units.kilometresText(data.metres), data.text);
    }

    function test_yardstickReadsKilometres_data() {
        return [
            { tag: "landscape", pixelWidth: 1.5, stickLength: 300, stickCount: 5, text: "0.45 km" },
            { tag: "two decimals", pixelWidth: 3.125, stickLength: 300, stickCount: 5, text: "0.94 km" },
            { tag: "rounded up", pixelWidth: 6.25, stickLength: 300, stickCount: 5, text: "1.88 km" },
            { tag: "portrait", pixelWidth: 6.25, stickLength: 200, stickCount: 3, text: "1.25 km" },
        ];
    }

    // The label gives the length of the bar as it is drawn, to two decimals of a kilometre.
    function test_yardstickReadsKilometres(data) {
        var stick = createTemporaryObject(Qt.createComponent("qrc:/qml/Yardstick.qml"), testCase,
                                          { pixelWidth: data.pixelWidth, stickLength: data.stickLength,
                                            stickCount: data.stickCount });
        compare(stick.lengthText, data.text);
        compare(findChild(stick, "startLabel").text, "0 km");
        compare(findChild(stick, "bar").width, data.stickLength);
    }

    Component {
        id: lowLeftInfo
        LowLeftInfo { state: "show" }
    }

    // Whether the point lies inside the rectangle of the item's size with the given corner radius.
    function insideRounded(item, radius, point) {
        if (point.x < 0 || point.y < 0 || point.x > item.width || point.y > item.height)
            return false;
        var r = Math.min(radius, item.width / 2, item.height / 2);
        var cx = Math.min(Math.max(point.x, r), item.width - r);
        var cy = Math.min(Math.max(point.y, r), item.height - r);
        return Math.hypot(point.x - cx, point.y - cy) <= r;
    }

    function test_scaleBarLabelsInsideTheBox_data() {
        var rows = [];
        for (var theme = 1; theme <= 2; ++theme) {
            for (var portrait = 0; portrait <= 1; ++portrait) {
                for (var metres of [0.4, 3.125, 6.25, 411.53]) {
                    rows.push({ tag: "theme " + theme + (portrait ? " portrait " : " landscape ") + metres + " m",
                                theme: theme, portrait: portrait === 1, pixelWidth: metres });
                }
            }
        }
        return rows;
    }

    // Both labels of the scale bar stay inside the lower-left box and clear of its rounded ends.
    function test_scaleBarLabelsInsideTheBox(data) {
        visual.source = "qrc:/qml/theme_" + data.theme + "/Visual.qml";
        var box = createTemporaryObject(lowLeftInfo, testCase,
                                        { portrait: data.portrait, groundPixelWidth: data.pixelWidth });
        for (var name of ["startLabel", "endLabel"]) {
            var label = findChild(box, name);
            var corners = [label.mapToItem(box, 0, 0), label.mapToItem(box, label.width, 0),
                           label.mapToItem(box, 0, label.height),
                           label.mapToItem(box, label.width, label.height)];
            for (var i = 0; i < corners.length; ++i) {
                verify(insideRounded(box, visual.theme.lowLeftInfoRadius, corners[i]),
                       name + " '" + label.text + "' corner " + corners[i]);
            }
        }
    }
}
