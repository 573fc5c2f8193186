"""What a Windows program file (PE) says about itself: its subsystem, the sizes of its icon and
its version information, read from its headers and its resources."""
import struct

GUI_SUBSYSTEM = 2
_RT_GROUP_ICON = 14
_RT_VERSION = 16


class PeFile:
    def __init__(self, path):
        with open(path, "rb") as file:
            self.data = file.read()
        if self.data[:2] != b"MZ":
            raise ValueError(f"{path} is not a Windows program")
        self.pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError(f"{path} has no PE header")
        sections, optional_size = struct.unpack_from("<H12xH", self.data, self.pe + 6)
        self.optional = self.pe + 24
        magic = struct.unpack_from("<H", self.data, self.optional)[0]
        directories = self.optional + (112 if magic == 0x20B else 96)
        self.resource_rva = struct.unpack_from("<I", self.data, directories + 2 * 8)[0]
        table = self.optional + optional_size
        self.sections = [struct.unpack_from("<8xIIII", self.data, table + 40 * i) for i in range(sections)]

    def subsystem(self):
        """2 for a windowed (GUI) program, 3 for a console one."""
        return struct.unpack_from("<H", self.data, self.optional + 68)[0]

    def _offset(self, rva):
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"address {rva:#x} lies in no section")

    def _entries(self, directory):
        named, numbered = struct.unpack_from("<12xHH", self.data, directory)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
            yield name, target

    def _resources(self, kind):
        """The data of every resource of type `kind`, in any name and language."""
        if not self.resource_rva:
            return []
        root = self._offset(self.resource_rva)
        found = []
        for name, target in self._entries(root):
            if name != kind:
                continue
            for _, by_name in self._entries(root + (target & 0x7FFFFFFF)):
                for _, data_entry in self._entries(root + (by_name & 0x7FFFFFFF)):
                    rva, size = struct.unpack_from("<II", self.data, root + data_entry)
                    start = self._offset(rva)
                    found.append(self.data[start:start + size])
        return found

    def icon_sizes(self):
        """The pixel sizes of the images of each icon group, such as [[16, 24, 32, 48, 256]]."""
        groups = []
        for group in self._resources(_RT_GROUP_ICON):
            count = struct.unpack_from("<H", group, 4)[0]
            groups.append([group[6 + 14 * i] or 256 for i in range(count)])
        return groups

    def version_strings(self):
        """The version information's strings: {"ProductName": ..., "FileVersion": ...}."""
        strings = {}
        for blob in self._resources(_RT_VERSION):
            _walk_version_node(blob, 0, strings)
        return strings


def _walk_version_node(blob, offset, strings):
    """Reads the node at `offset` (length, value length, type, key, value, children), adding each
    text value to `strings`; returns where the node ends."""
    length, value_length, kind = struct.unpack_from("<HHH", blob, offset)
    end = offset + length
    key_start = offset + 6
    key_end = key_start
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[key_start:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    if value_length:
        value_bytes = 2 * value_length if kind == 1 else value_length
        if kind == 1:
            strings[key] = blob[position:position + value_bytes].decode("utf-16-le").rstrip("\0")
        position = (position + value_bytes + 3) & ~3
    while position < end:
        position = (_walk_version_node(blob, position, strings) + 3) & ~3
    return end
