# Reads a karvo result file with a strict XML parser (expat). Not well-formed
# in the encoding it declares: exit 1 and the parser's message. Otherwise one
# line per attribute, "element.name=value", in document order, in UTF-8.
import sys
import xml.etree.ElementTree as ET

try:
    root = ET.parse(sys.argv[1]).getroot()
except (ET.ParseError, LookupError, ValueError) as e:
    sys.stdout.write("not well-formed: %s\n" % e)
    sys.exit(1)
lines = []
for element in root.iter():
    for name, value in element.attrib.items():
        lines.append("%s.%s=%s\n" % (element.tag, name, value))
sys.stdout.buffer.write("".join(lines).encode("utf-8"))
