"""Reads what a Windows shortcut (.lnk, the Shell Link binary format) starts: its target path, its
arguments and its working folder, as the shell reads them."""
import struct

HAS_ID_LIST = 0x01
HAS_LINK_INFO = 0x02
HAS_NAME = 0x04
HAS_RELATIVE_PATH = 0x08
HAS_WORKING_DIR = 0x10
HAS_ARGUMENTS = 0x20
HAS_ICON_LOCATION = 0x40
IS_UNICODE = 0x80


def _c_string(data, offset, unicode):
    if unicode:
        end = offset
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[offset:end].decode("utf-16-le")
    return data[offset:data.index(b"\0", offset)].decode("latin-1")


def read_shell_link(path):
    """{"target", "arguments", "working_dir", "icon"} of the shortcut at `path`; a part the
    shortcut lacks is None. Raises ValueError for a file that is no shortcut."""
    with open(path, "rb") as file:
        data = file.read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError(f"{path} is not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & HAS_ID_LIST:
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    link = {"target": None, "arguments": None, "working_dir": None, "icon": None}
    if flags & HAS_LINK_INFO:
        size, header_size, info_flags = struct.unpack_from("<III", data, offset)
        if info_flags & 1:  # VolumeIDAndLocalBasePath
            base = struct.unpack_from("<I", data, offset + 16)[0]
            suffix = struct.unpack_from("<I", data, offset + 24)[0]
            if header_size >= 0x24:
                base_unicode, suffix_unicode = struct.unpack_from("<II", data, offset + 28)
                link["target"] = (_c_string(data, offset + base_unicode, True) +
                                  _c_string(data, offset + suffix_unicode, True))
            else:
                link["target"] = _c_string(data, offset + base, False) + _c_string(data, offset + suffix, False)
        offset += size
    unicode = bool(flags & IS_UNICODE)
    for flag, key in ((HAS_NAME, None), (HAS_RELATIVE_PATH, None), (HAS_WORKING_DIR, "working_dir"),
                      (HAS_ARGUMENTS, "arguments"), (HAS_ICON_LOCATION, "icon")):
        if not flags & flag:
            continue
        count = struct.unpack_from("<H", data, offset)[0]
        offset += 2
        length = 2 * count if unicode else count
        # The count excludes the terminating NUL, but some writers (wine) count it too.
        text = data[offset:offset + length].decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
        offset += length
        if key:
            link[key] = text
    return link
