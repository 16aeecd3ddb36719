// Path texts of the tree: in the form the root was given, forward slashes, joined with "/".

export function join(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

export function parent(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

export function relative(root: string, path: string): string {
  if (path === root) return ".";
  const base = root.endsWith("/") ? root : `${root}/`;
  return path.startsWith(base) ? path.slice(base.length) : path;
}

export const baseName = (path: string): string => path.slice(path.lastIndexOf("/") + 1);

// The path is the folder itself or lies below it.
export function within(path: string, folder: string): boolean {
  if (path === folder) return true;
  return path.startsWith(folder.endsWith("/") ? folder : `${folder}/`);
}
