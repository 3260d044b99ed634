import type { ReactNode } from "react";
import { type FileIconKey, fileIconKey } from "./fileIcon";

const SANS = "system-ui, -apple-system, sans-serif";

function TextBadge({ text, bg, fg }: { text: string; bg: string; fg: string }) {
  return (
    <>
      <rect x="1.5" y="1.5" width="13" height="13" rx="3" fill={bg} />
      <text x="8" y="8" textAnchor="middle" dominantBaseline="central" fontFamily={SANS} fontWeight="700" fontSize={text.length > 2 ? 5 : 6.4} fill={fg}>
        {text}
      </text>
    </>
  );
}

function ShieldBadge({ text, bg, accent }: { text: string; bg: string; accent: string }) {
  return (
    <>
      <path d="M2.5 1.5h11l-1 11L8 14.5l-4.5-2z" fill={bg} />
      <path d="M8 2.5h4.4l-.85 9.4L8 13.4z" fill={accent} />
      <text x="8" y="8" textAnchor="middle" dominantBaseline="central" fontFamily={SANS} fontWeight="700" fontSize="5.6" fill="#fff">
        {text}
      </text>
    </>
  );
}

const GLYPHS: Record<FileIconKey, () => ReactNode> = {
  ts: () => <TextBadge text="TS" bg="#3178c6" fg="#fff" />,
  tsconfig: () => <TextBadge text="TS" bg="#3178c6" fg="#fff" />,
  tsx: () => <TextBadge text="TX" bg="#3178c6" fg="#fff" />,
  js: () => <TextBadge text="JS" bg="#f0db4f" fg="#1a1a1a" />,
  json: () => (
    <text x="8" y="8" textAnchor="middle" dominantBaseline="central" fontFamily="ui-monospace, monospace" fontWeight="700" fontSize="10" fill="#cbb13a">
      {"{ }"}
    </text>
  ),
  html: () => <ShieldBadge text="5" bg="#e44d26" accent="#f16529" />,
  css: () => <ShieldBadge text="3" bg="#1572b6" accent="#2f8fd6" />,
  scss: () => <TextBadge text="S" bg="#cd6799" fg="#fff" />,
  md: () => (
    <g fill="none" stroke="#4d8fd6" strokeWidth="1.2" strokeLinecap="round" strokeLinejoin="round">
      <rect x="1.5" y="3.5" width="13" height="9" rx="2" />
      <path d="M4 10V6l1.75 2L7.5 6v4M11 6v4M9.6 8.6 11 10l1.4-1.4" />
    </g>
  ),
  yml: () => (
    <>
      <rect x="1.5" y="1.5" width="13" height="13" rx="2" fill="#cb4b4b" />
      <path d="M4 4.5l2 2.5 2-2.5M6 7v3.5M9.5 4.5v6h2.5" fill="none" stroke="#fff" strokeWidth="1.2" strokeLinecap="round" strokeLinejoin="round" />
    </>
  ),
  rs: () => (
    <g stroke="#c98a5a" strokeWidth="1.2" fill="none">
      <circle cx="8" cy="8" r="3.4" />
      {Array.from({ length: 8 }, (_, i) => {
        const a = (i * Math.PI) / 4;
        return <line key={i} x1={8 + 3.4 * Math.cos(a)} y1={8 + 3.4 * Math.sin(a)} x2={8 + 5.6 * Math.cos(a)} y2={8 + 5.6 * Math.sin(a)} />;
      })}
      <circle cx="8" cy="8" r="1" fill="#c98a5a" stroke="none" />
    </g>
  ),
  toml: () => <TextBadge text="T" bg="#7f7c79" fg="#fff" />,
  py: () => <TextBadge text="PY" bg="#3776ab" fg="#ffd84a" />,
  go: () => <TextBadge text="GO" bg="#37a0c4" fg="#fff" />,
  rb: () => <TextBadge text="RB" bg="#b5402f" fg="#fff" />,
  sh: () => <TextBadge text="$" bg="#4caf50" fg="#fff" />,
  "package-json": () => (
    <g fill="none" stroke="#5b9e4a" strokeWidth="1.2" strokeLinejoin="round">
      <path d="M8 1.5l5.5 3.2v6.6L8 14.5l-5.5-3.2V4.7z" />
      <path d="M2.5 4.7 8 7.9l5.5-3.2M8 7.9v6.6" />
    </g>
  ),
  vite: () => (
    <>
      <path d="M9.5 1.5 3.5 9h4l-1 5.5 6-7.5h-4z" fill="#9a63e6" />
      <path d="M9.5 1.5 7.6 7h2.9z" fill="#c79bf0" />
    </>
  ),
  docker: () => <TextBadge text="D" bg="#2496ed" fg="#fff" />,
  lock: () => (
    <g fill="none" stroke="currentColor" strokeWidth="1.2" strokeLinejoin="round">
      <rect x="3.5" y="7" width="9" height="7" rx="1.5" />
      <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
    </g>
  ),
  img: () => (
    <g fill="none" stroke="#5aae8a" strokeWidth="1.2" strokeLinejoin="round">
      <rect x="1.5" y="2.5" width="13" height="11" rx="1.5" />
      <circle cx="5.5" cy="6" r="1.2" />
      <path d="M2 12l4-4 3 3 2-2 3.5 3.5" />
    </g>
  ),
  doc: () => (
    <g fill="none" stroke="currentColor" strokeWidth="1.2" strokeLinejoin="round">
      <path d="M3.5 1.5h6l3 3v10h-9z" />
      <path d="M9.5 1.5v3h3" />
    </g>
  ),
};

function Folder({ open }: { open: boolean }) {
  return (
    <g fill="none" stroke="currentColor" strokeWidth="1.2" strokeLinejoin="round">
      {open ? <path d="M1.5 12.5v-9h4l1.5 1.5h5.5v2M1.5 12.5l2-5.5h11l-2 5.5z" /> : <path d="M1.5 3.5h4L7 5h7.5v8h-13z" />}
    </g>
  );
}

// The glyph shown before a file or folder name.
export function FileIcon({ name, directory = false, open = false }: { name: string; directory?: boolean; open?: boolean }) {
  const key = directory ? (open ? "folder-open" : "folder") : fileIconKey(name);
  return (
    <svg className="file-icon" data-icon={key} width="15" height="15" viewBox="0 0 16 16" aria-hidden="true">
      {directory ? <Folder open={open} /> : GLYPHS[fileIconKey(name)]()}
    </svg>
  );
}
