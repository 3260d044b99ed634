import { useState } from "react";
import type { ModelChoice } from "../choices";
import { Glyph } from "../workbench/glyphs";
import { usePopupMenu } from "../workbench/popupMenu";

export type ProviderMarkKind = "anthropic" | "openai" | "local" | "external" | "sparkle";

export function providerMarkKind(provider: string): ProviderMarkKind {
  const p = provider.toLowerCase();
  if (p.includes("claude") || p.includes("anthropic")) return "anthropic";
  if (p.includes("codex") || p.includes("openai") || p.includes("gpt")) return "openai";
  if (p.includes("local")) return "local";
  if (p.includes("external")) return "external";
  return "sparkle";
}

export function ProviderMark({ provider }: { provider: string }) {
  const kind = providerMarkKind(provider);
  if (kind === "local") return <Glyph name="chip" size={14} className="provider-mark" />;
  if (kind === "external") return <Glyph name="globe" size={14} className="provider-mark" />;
  if (kind === "sparkle") return <Glyph name="sparkle" size={14} className="provider-mark" />;
  if (kind === "anthropic") {
    // Six strokes through the centre, 30 degrees apart.
    return (
      <svg className="provider-mark" data-mark="anthropic" width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">
        {[0, 30, 60, 90, 120, 150].map((deg) => (
          <line key={deg} x1="12" y1="3" x2="12" y2="21" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" transform={`rotate(${deg} 12 12)`} />
        ))}
      </svg>
    );
  }
  // Interlaced knot of six rounded petals.
  return (
    <svg className="provider-mark" data-mark="openai" width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.6" aria-hidden="true">
      {[0, 60, 120, 180, 240, 300].map((deg) => (
        <path key={deg} d="M12 4.5a4 4 0 0 1 4 4v4.5l-4 2.3" transform={`rotate(${deg} 12 12)`} strokeLinejoin="round" />
      ))}
    </svg>
  );
}

export type ModelPickerProps = {
  models: readonly ModelChoice[];
  selectedModelId: string;
  onSelectedModelChange: (id: string) => void;
  onOpenHarnesses: () => void;
};

function providerGroups(models: readonly ModelChoice[]): [string, ModelChoice[]][] {
  const groups = new Map<string, ModelChoice[]>();
  for (const model of models) {
    const group = groups.get(model.provider);
    if (group) group.push(model);
    else groups.set(model.provider, [model]);
  }
  return [...groups];
}

// A drop-up list of models grouped by provider, with favourites that only change the star.
export function ModelPicker({ models, selectedModelId, onSelectedModelChange, onOpenHarnesses }: ModelPickerProps) {
  const menu = usePopupMenu();
  const [favorites, setFavorites] = useState(() => new Set(models.filter((m) => m.favorite).map((m) => m.id)));
  const selected = models.find((m) => m.id === selectedModelId) ?? models[0];
  const numbers = new Map(models.slice(0, 9).map((m, i) => [m.id, i + 1]));

  const toggleFavorite = (id: string) =>
    setFavorites((prev) => {
      const next = new Set(prev);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <div className="model-picker" ref={menu.rootRef}>
      <button type="button" className="rx-trigger model-trigger" aria-label="Model" aria-haspopup="listbox" aria-expanded={menu.open} onClick={menu.toggle}>
        {selected && <ProviderMark provider={selected.provider} />}
        <span>{selected ? selected.label : "Model"}</span>
      </button>
      {menu.open && (
        <div className="model-list" role="listbox" aria-label="Model">
          {providerGroups(models).map(([provider, group]) => (
            <div key={provider} className="model-group" role="group" aria-label={provider}>
              <div className="model-group-label">
                <ProviderMark provider={provider} />
                <span>{provider}</span>
                <span className="model-group-help" aria-hidden="true">
                  ?
                </span>
              </div>
              {group.map((model) => {
                const isSelected = model.id === selected?.id;
                const favorite = favorites.has(model.id);
                const choose = () => {
                  if (!model.enabled) return;
                  onSelectedModelChange(model.id);
                  menu.close();
                };
                return (
                  <div
                    key={model.id}
                    className={isSelected ? "model-item on" : "model-item"}
                    role="option"
                    aria-selected={isSelected}
                    aria-disabled={!model.enabled || undefined}
                    tabIndex={model.enabled ? 0 : -1}
                    data-model-id={model.id}
                    onClick={choose}
                    onKeyDown={(event) => {
                      if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
                      event.preventDefault();
                      choose();
                    }}
                  >
                    <ProviderMark provider={model.provider} />
                    <span className="model-label">{model.label}</span>
                    {model.isNew && <span className="model-new">NEW</span>}
                    {model.external && <span className="model-external">↗</span>}
                    {isSelected && <span className="model-check">✓</span>}
                    <button
                      type="button"
                      className="model-favorite"
                      aria-pressed={favorite}
                      aria-label={`${favorite ? "Unfavorite" : "Favorite"} ${model.label}`}
                      onClick={(event) => {
                        event.stopPropagation();
                        toggleFavorite(model.id);
                      }}
                      onKeyDown={(event) => event.stopPropagation()}
                    >
                      {favorite ? "★" : "☆"}
                    </button>
                    <span className="model-number">{numbers.get(model.id) ?? ""}</span>
                  </div>
                );
              })}
            </div>
          ))}
          <button
            type="button"
            className="model-footer"
            onClick={() => {
              menu.close();
              onOpenHarnesses();
            }}
          >
            <span>Harnesses</span>
            <span aria-hidden="true">→</span>
          </button>
        </div>
      )}
    </div>
  );
}
