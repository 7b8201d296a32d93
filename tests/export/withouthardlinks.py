"""Mounts a folder through FUSE (libfuse 2) as it is, but for hard links, which it refuses with
EPERM as file systems for memory cards and many for cloud folders do. libfuse 2 knows no rename
flags, so the kernel refuses those (EINVAL) by itself. Given --chmod-error=NAME (an errno name
such as EPERM), it refuses to set file modes with that error, as some FUSE file systems do.
Given --read-only-exclusive-flock-error=NAME, it answers an exclusive flock on a file opened
read-only with that error, as NFS does (EBADF); given --read-only-flock-error=NAME, every flock
on such a file. Other flocks are taken on the folder's file.

Usage: /usr/bin/python3 withouthardlinks.py FOLDER [--OPTION=NAME...] MOUNTPOINT
Stays in the foreground, one request at a time, until unmounted (fusermount -u MOUNTPOINT)."""

import ctypes
import errno
import fcntl
import os
import sys

import fusepy

STAT_FIELDS = ('st_mode', 'st_nlink', 'st_size', 'st_uid', 'st_gid', 'st_atime', 'st_mtime',
               'st_ctime')


class WithoutHardLinks(fusepy.Operations):
    def __init__(self, folder, chmod_error, flock_error, exclusive_flock_error):
        self.folder = folder
        self.chmod_error = chmod_error
        self.flock_error = flock_error
        self.exclusive_flock_error = exclusive_flock_error

    def real(self, path):
        return os.path.join(self.folder, path.lstrip('/'))

    def getattr(self, path, fh=None):
        status = os.lstat(self.real(path))
        return {field: getattr(status, field) for field in STAT_FIELDS}

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self.real(path))

    def link(self, target, source):
        raise fusepy.FuseOSError(errno.EPERM)

    def rename(self, old, new):
        os.rename(self.real(old), self.real(new))

    def symlink(self, target, source):
        os.symlink(source, self.real(target))

    def readlink(self, path):
        return os.readlink(self.real(path))

    def unlink(self, path):
        os.unlink(self.real(path))

    def chmod(self, path, mode):
        if self.chmod_error:
            raise fusepy.FuseOSError(self.chmod_error)
        os.chmod(self.real(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self.real(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self.real(path), times, follow_symlinks=False)

    def truncate(self, path, length, fh=None):
        os.truncate(self.real(path), length)

    def create(self, path, mode, fi=None):
        return os.open(self.real(path), os.O_RDWR | os.O_CREAT, mode)

    def open(self, path, flags):
        return os.open(self.real(path), flags)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)

    def release(self, path, fh):
        os.close(fh)

    # Set only when asked for: the kernel then leaves every flock on the mount to this.
    def flock(self, path, fh, operation):
        if fcntl.fcntl(fh, fcntl.F_GETFL) & os.O_ACCMODE == os.O_RDONLY:
            if self.flock_error:
                raise fusepy.FuseOSError(self.flock_error)
            if self.exclusive_flock_error and operation & fcntl.LOCK_EX:
                raise fusepy.FuseOSError(self.exclusive_flock_error)
        try:
            fcntl.flock(fh, operation)
        except OSError as error:
            raise fusepy.FuseOSError(error.errno)
        return 0

    def statfs(self, path):
        status = os.statvfs(self.real(path))
        return {field: getattr(status, field) for field in (
            'f_bsize', 'f_frsize', 'f_blocks', 'f_bfree', 'f_bavail', 'f_files', 'f_ffree',
            'f_favail', 'f_flag', 'f_namemax')}


# fusepy 3 knows the operations of libfuse 2 up to ioctl; flock follows poll, write_buf and
# read_buf in libfuse 2.9.
class OperationsWithFlock(ctypes.Structure):
    _fields_ = fusepy.fuse_operations._fields_ + [
        ('poll', ctypes.c_voidp), ('write_buf', ctypes.c_voidp), ('read_buf', ctypes.c_voidp),
        ('flock', ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_char_p,
                                   ctypes.POINTER(fusepy.fuse_file_info), ctypes.c_int))]


class FuseWithFlock(fusepy.FUSE):
    def flock(self, path, fip, operation):
        return self.operations('flock', self._decode_optional_path(path), fip.contents.fh,
                               operation)


if __name__ == '__main__':
    folder, mountpoint = sys.argv[1], sys.argv[-1]
    options = dict(argument.split('=', 1) for argument in sys.argv[2:-1])
    errors = {option: getattr(errno, options.get(option, ''), None) for option in (
        '--chmod-error', '--read-only-flock-error', '--read-only-exclusive-flock-error')}
    operations = WithoutHardLinks(folder, *errors.values())
    fuse = fusepy.FUSE
    if errors['--read-only-flock-error'] or errors['--read-only-exclusive-flock-error']:
        fusepy.fuse_operations = OperationsWithFlock
        fuse = FuseWithFlock
    fuse(operations, mountpoint, foreground=True, nothreads=True)
