// Line glyphs of the workbench, the transcript and the composer: 24-unit view box, stroked in
// the current text colour, hidden from assistive technology.

const PATHS = {
  sparkle: "M12 3l1.8 5.4L19 10l-5.2 1.6L12 17l-1.8-5.4L5 10l5.2-1.6z",
  wrench: "M14.7 6.3a4 4 0 0 0 5 5L14 17l-3 3-4-4 3-3 5.7-5.7zM4 20l3-3",
  image: "M4 5h16v14H4zM4 16l5-5 4 4 3-3 4 4M15.5 9.5h.01",
  document: "M6 3h8l4 4v14H6zM14 3v4h4M9 12h6M9 16h6",
  pencil: "M4 20l4-1 11-11-3-3L5 16zM14 6l3 3",
  magnifier: "M10.5 17a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13zM20 20l-4.8-4.8",
  globe: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM3 12h18M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9c-2.5-2.6-3.8-5.6-3.8-9S9.5 5.6 12 3z",
  checklist: "M4 6l1.5 1.5L8 5M4 12l1.5 1.5L8 11M4 18l1.5 1.5L8 17M11 6h9M11 12h9M11 18h9",
  terminal: "M4 6l5 6-5 6M11 18h9",
  warning: "M12 4l9 16H3zM12 10v4M12 17h.01",
  chevron: "M9 6l6 6-6 6",
  dots: "M5 12h.01M12 12h.01M19 12h.01",
  person: "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21c1-4 4-6 8-6s7 2 8 6",
  clock: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 7v5l3 2",
  chat: "M4 5h16v11H9l-5 4z",
  rerun: "M4 12a8 8 0 1 0 2.3-5.6M4 4v4h4",
  inspector: "M4 5h16v14H4zM15 5v14",
  plus: "M12 5v14M5 12h14",
  lightning: "M13 3L5 14h6l-1 7 8-11h-6z",
  info: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 11v5M12 8h.01",
  target: "M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM12 16a4 4 0 1 0 0-8 4 4 0 0 0 0 8z",
  plan: "M5 5h14M5 10h14M5 15h8M5 20h5",
  chip: "M7 7h10v10H7zM10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4",
} as const;

export type GlyphName = keyof typeof PATHS;

export function Glyph({ name, size = 14, className }: { name: GlyphName; size?: number; className?: string }) {
  return (
    <svg
      className={className ? `glyph ${className}` : "glyph"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      data-glyph={name}
    >
      <path d={PATHS[name]} />
    </svg>
  );
}

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|svg|ico|bmp|avif)$/i;

export function isImageName(name: string): boolean {
  return IMAGE_NAME.test(name);
}

// Stand-in file icon for views that are not handed the workbench's file icon.
export function plainFileIcon(name: string) {
  return <Glyph name={isImageName(name) ? "image" : "document"} size={13} className="file-glyph" />;
}
