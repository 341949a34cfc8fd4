import QtQuick
import Qt5Compat.GraphicalEffects
import Zantoc

// The soft shadow of a rounded rectangle. Put it just before the shape and fill it (anchors.fill: card): `radius`
// is the shape's corner radius, `blur` the shadow's radius, `offsetX` and `offsetY` move the shadow. Renderers with
// shader effects draw it with DropShadow; the software renderer draws no shader effect, so there it is painted.
Item {
    id: shadow

    property real radius: 0
    property real blur: 0
    property color color: "transparent"
    property real offsetX: 0
    property real offsetY: 0
    // The shape's own fill: DropShadow draws its source over the shadow, under the shape's antialiased edge.
    property color fill: "transparent"

    readonly property bool painted: GraphicsInfo.api === GraphicsInfo.Software

    Loader {
        objectName: "dropShadow"
        anchors.fill: parent
        active: GraphicsInfo.api !== GraphicsInfo.Software && GraphicsInfo.api !== GraphicsInfo.Unknown
                && shadow.color.a > 0
        sourceComponent: Item {
            Rectangle {
                id: shape
                anchors.fill: parent
                radius: shadow.radius
                color: Qt.rgba(shadow.fill.r, shadow.fill.g, shadow.fill.b, 1)
                visible: false
            }
            DropShadow {
                anchors.fill: shape
                source: shape
                color: shadow.color
                // Its blur's deviation is (radius + 1) / 3.33, a shadow radius's is half of it.
                radius: Math.max(0, shadow.blur * 5 / 3 - 1)
                samples: 2 * Math.ceil(radius) + 1
                horizontalOffset: shadow.offsetX
                verticalOffset: shadow.offsetY
                transparentBorder: true
                cached: true
            }
        }
    }

    SoftShadow {
        objectName: "softShadow"
        visible: shadow.painted && shadow.color.a > 0
        x: shadow.offsetX - margin
        y: shadow.offsetY - margin
        width: shadow.width + 2 * margin
        height: shadow.height + 2 * margin
        cornerRadius: shadow.radius
        blur: shadow.blur
        color: shadow.color
    }
}
