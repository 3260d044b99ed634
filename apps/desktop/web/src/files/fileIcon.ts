// Which glyph a file name gets.

export type FileIconKey =
  | "ts" | "tsconfig" | "tsx" | "js" | "json" | "html" | "css" | "scss" | "md" | "yml" | "rs" | "toml" | "py" | "go" | "rb" | "sh"
  | "package-json" | "vite" | "docker" | "lock" | "img" | "doc";

const BY_EXTENSION: Record<string, FileIconKey> = {
  ts: "ts", tsx: "tsx", js: "js", jsx: "js", mjs: "js", cjs: "js", json: "json", html: "html", htm: "html", css: "css",
  scss: "scss", sass: "scss", md: "md", yml: "yml", yaml: "yml", rs: "rs", toml: "toml", ini: "toml", conf: "toml", cfg: "toml",
  py: "py", go: "go", rb: "rb", sh: "sh", bash: "sh", zsh: "sh",
  svg: "img", png: "img", jpg: "img", jpeg: "img", gif: "img", webp: "img", ico: "img",
};

export function fileIconKey(name: string): FileIconKey {
  const lower = name.toLowerCase();
  if (lower === "package.json") return "package-json";
  if (lower === "pnpm-lock.yaml" || lower === "package-lock.json" || lower.endsWith(".lock")) return "lock";
  if (lower.startsWith("tsconfig") && lower.endsWith(".json")) return "tsconfig";
  if (lower.startsWith("vite.config")) return "vite";
  if (lower === "dockerfile") return "docker";
  const dot = lower.lastIndexOf(".");
  const extension = dot < 0 ? "" : lower.slice(dot + 1);
  return Object.hasOwn(BY_EXTENSION, extension) ? BY_EXTENSION[extension] : "doc";
}
