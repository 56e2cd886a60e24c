#!/usr/bin/env python3
"""Writes ball_grid.kvr, the scene of the modeller's frame tests: 49 balls 10 units in radius,
7 by 7 and 30 units apart in the plane z = 0, in four colours, seen as three_shapes.kvr is seen.

Run it in this folder: python3 make_ball_grid.py
"""
import base64
import struct


def f32(value):
    return base64.b64encode(struct.pack("<f", value)).decode()


COLOURS = [0xC04040, 0x40C040, 0x4040C0, 0xC0C040]
SIDE = 7
SPACING = 30.0
RADIUS = 10.0


def balls():
    rows = []
    for i in range(SIDE * SIDE):
        x = (i % SIDE - (SIDE - 1) / 2) * SPACING
        y = (i // SIDE - (SIDE - 1) / 2) * SPACING
        rows.append(
            f'<Obj o="1" f="0" g="{i + 1}" c="{COLOURS[i % 4]}" n="1" e="0" px="{f32(x)}" '
            f'py="{f32(y)}" pz="{f32(0.0)}" rx="{f32(0.0)}" ry="{f32(0.0)}" rz="{f32(0.0)}" '
            f'gi="0"><P>{f32(RADIUS)}</P></Obj>\n')
    return "".join(rows)


# The view of three_shapes.kvr: the camera 1000 units before the plane z = 0, one local light
# behind the balls with shadows on, the display's grey background; drawn at full size.
HEAD = """<?xml version="1.0" encoding="ISO-8859-1"?>
<KVXMLFile version="2.1">
<View_0>
<Camera px="AAAAAA==" py="AAAAAA==" pz="AAB6xA==" rx="AAAAAA==" ry="AAAAPw==" rz="AAAAAA==" tx="AACAPw==" ty="AAAAQA==" tz="AABAQA==" ox="AAAAAA==" oy="AAAAAA==" oz="AAAAAA==" fov="AACAPw=="/>
<Camera_Stack><Camera px="AAAAAA==" py="AAAAAA==" pz="AAD6ww=="/></Camera_Stack>
<Fog on="1" n="AAAWRA==" f="AACvRA==" type="0" vf="1"><VolF on="1" h="AABIQg==" g="AAAAQA==" a="AAAAAA==" o="AACAQA==" r="AADIQg=="/></Fog>
<Sky><Grad on="0" a="zczMPg==" hc="255" pc="65280"/><Stars on="1" n="100" sd="3" sz="AAAAQA==" c="AAAAPw=="/></Sky>
<Filter t="1" a="40"/><InlineFilters on="1" b="AAAAAA==" s="AACAPw==" c="AACAPw==" h="AAAAAA=="/>
<Shadows on="1" rm="0" cm="1" auto="1" cast="AAAAAA==" rs="AAAAAA==" sd="AAAAAA==" cpx="AAAAAA==" cpy="AAAAAA==" cpz="AAAAAA=="/>
<Display sample="0" hilite="1" col="8421504" sk="0" wr="0" dz="0" gl="3"><AALine v="1" ow="AACAPw==" lw="AACAPw==" oc="0" lc="0" lfc="0"/></Display>
<Groups><Group name="[Default]" parms=""/></Groups>
"""
TAIL = """
<Lights sel="0" amb="2105376"><L on="1" lc="0" px="AADIQg==" py="AAD6Qw==" pz="AACWQw==" i="mpkZPw==" col="16777215" si="mpmZPg==" sbx="mpmZPg==" sby="mpmZvg==" sbz="mpmZvg=="><FO on="1" n="AAB6RA==" s="AACAPw==" t="AACAPw=="/></L></Lights>
</View_0>
<Textures/>
</KVXMLFile>
"""
SCENE = HEAD + '<KVR version="3" numGroups="1" flags="192">\n' + balls() + "</KVR>" + TAIL

if __name__ == "__main__":
    with open("ball_grid.kvr", "w", encoding="latin-1", newline="\n") as out:
        out.write(SCENE)
