# Reads a message from JSON with python3-protobuf's json_format (unknown members ignored) and prints
# its binary encoding in hexadecimal. Arguments: the folder of the generated _pb2 modules, the
# module, the message name; the JSON text on standard input.
import importlib
import sys

sys.path.insert(0, sys.argv[1])
from google.protobuf import json_format  # noqa: E402

module = importlib.import_module(sys.argv[2])
message = getattr(module, sys.argv[3])()
json_format.Parse(sys.stdin.read(), message, ignore_unknown_fields=True)
print(message.SerializeToString(deterministic=True).hex())
